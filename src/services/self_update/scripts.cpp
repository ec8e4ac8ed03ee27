// The two hand-over scripts. Both are fixed texts: every path reaches them through the
// environment, so no character in a path can change what they run.
#include <string>

#include "foundation/unicode/unicode.hpp"
#include "services/self_update/self_update.hpp"

namespace hfm::self_update {

// Test builds can stop the script for good at a named step, as a crash would.
#ifdef HFM_TEST_SEAMS
#define HFM_HANDOVER_CHECKPOINT \
  "checkpoint() { if [ \"${HFM_TEST_KILL_AT:-}\" = \"$1\" ]; then kill -9 $$; fi; }\n"
#else
// The body is a bare ":" because a shell function with no command in it is a syntax error. The
// macro is a string literal that the compiler joins to the raw literals on either side of it, so
// it has to define checkpoint() ahead of the first call in the script.
#define HFM_HANDOVER_CHECKPOINT "checkpoint() { :; }\n"
#endif

// The script leaves marks that tidy_staging relies on after a crash. It records "replacing" before
// the first rename and "installed" after the last, and writes the result file only once the
// outcome is settled. Its undo goes by what is left on disk: a remaining .hfm-new means that file
// was not renamed yet, so both side files go, while a lone .hfm-old is moved back. If a.so was
// renamed and b.so failed, a.so gets its old file back and b.so only loses its side files.
// Changing these names or states means changing resume() too.
std::string_view posix_handover_script() {
  // The literal opens directly with "#!" because the kernel honours an interpreter line only in
  // the first two bytes of a file. The script blanks stage_dir unless it is an absolute path to a
  // real folder named hfm-update-*, and its closing "rm -rf" depends on that check. The wait for
  // the parent ends after 150 tries, about 15 seconds with 0.1 second sleeps, and the script then
  // goes on even if the parent still runs.
  static constexpr std::string_view kScript = R"SH(#!/bin/sh
# Installs a verified update once the application has ended. Only the files that the
# update brings are replaced, each by a rename inside the install folder, so each one is
# always either the old or the new file and nothing else in that folder is touched. The
# old files stay linked beside until the last rename, so a failure puts them back; a
# start after a crash reads handover.state to finish or undo. handover.result tells the
# next start how it ended.
parent=${HFM_PARENT_PID:-}
mode=${HFM_INSTALL_MODE:-}
staged=${HFM_STAGED_PATH:-}
target=${HFM_TARGET_EXE:-}
install_dir=${HFM_INSTALL_DIR:-}
stage_dir=${HFM_STAGE_DIR:-}
restart_mode=${HFM_RESTART_MODE:-}
restart_port=${HFM_RESTART_PORT:-}
unset HFM_PARENT_PID HFM_INSTALL_MODE HFM_STAGED_PATH HFM_TARGET_EXE HFM_INSTALL_DIR HFM_STAGE_DIR \
  HFM_RESTART_MODE HFM_RESTART_PORT
)SH" HFM_HANDOVER_CHECKPOINT R"SH(
case $stage_dir in /*/hfm-update-*) ;; *) stage_dir= ;; esac
[ -n "$stage_dir" ] && [ -d "$stage_dir" ] && [ ! -L "$stage_dir" ] || stage_dir=
[ -n "$stage_dir" ] && printf '%s\n' "$$" >"$stage_dir/handover.pid"

case $parent in '' | *[!0-9]*) parent= ;; esac
if [ -n "$parent" ]; then
  tries=0
  while [ "$tries" -lt 150 ] && kill -0 "$parent" 2>/dev/null; do
    sleep 0.1 2>/dev/null || sleep 1
    tries=$((tries + 1))
  done
fi
sleep 0.3 2>/dev/null || sleep 1

set_state() {
  printf '%s\n' "$1" >"$stage_dir/handover.state.tmp" &&
    mv -f -- "$stage_dir/handover.state.tmp" "$stage_dir/handover.state"
}
report() {
  printf '%s\n%s\n' "$1" "$2" >"$stage_dir/handover.result.tmp" &&
    mv -f -- "$stage_dir/handover.result.tmp" "$stage_dir/handover.result"
}
is_elf() {
  [ -f "$1" ] && [ "$(od -An -tx1 -N4 "$1" 2>/dev/null | tr -d ' \n')" = 7f454c46 ]
}

# Beside each file of the update: its new copy, and a link to the old one.
prepare() {
  for file in "$staged"/*; do
    [ -f "$file" ] || continue
    name=${file##*/}
    new="$install_dir/.$name.hfm-new"
    old="$install_dir/.$name.hfm-old"
    rm -f -- "$new" "$old"
    if ! cp -- "$file" "$new"; then
      why="Could not copy $name into $install_dir"
      return 1
    fi
    checkpoint "copied $name"
    if [ -e "$install_dir/$name" ] && ! ln -- "$install_dir/$name" "$old" 2>/dev/null &&
      ! cp -p -- "$install_dir/$name" "$old"; then
      why="Could not keep the old $name in $install_dir"
      return 1
    fi
  done
  if ! is_elf "$install_dir/.${target##*/}.hfm-new"; then
    why="The new ${target##*/} is not a valid Linux executable"
    return 1
  fi
  # The copies are on the disk before any of them takes a file's place.
  sync -- "$install_dir"/.*.hfm-new 2>/dev/null || sync
}

replace() {
  set_state replacing || { why="Could not record the progress in $stage_dir"; return 1; }
  checkpoint replacing
  for file in "$staged"/*; do
    [ -f "$file" ] || continue
    name=${file##*/}
    if ! mv -f -- "$install_dir/.$name.hfm-new" "$install_dir/$name"; then
      why="Could not replace $name in $install_dir"
      return 1
    fi
    checkpoint "renamed $name"
  done
}

# Puts every old file back; safe to repeat.
undo() {
  for file in "$staged"/*; do
    name=${file##*/}
    new="$install_dir/.$name.hfm-new"
    old="$install_dir/.$name.hfm-old"
    if [ -e "$new" ]; then
      rm -f -- "$new" "$old"
    elif [ -e "$old" ]; then
      mv -f -- "$old" "$install_dir/$name"
    fi
  done
}

drop_old_links() {
  for file in "$staged"/*; do
    rm -f -- "$install_dir/.${file##*/}.hfm-old"
  done
}

installed=0
why=
if [ -z "$stage_dir" ]; then
  why="The staging folder is missing"
elif [ "$mode" != zip ] || [ -z "$install_dir" ] || [ ! -d "$install_dir" ] || [ ! -d "$staged" ] ||
  [ -z "$target" ]; then
  why="Nothing to install"
elif ! prepare; then
  undo
elif ! replace; then
  set_state undoing
  undo
else
  set_state installed
  checkpoint installed
  drop_old_links
  installed=1
fi
if [ -n "$stage_dir" ]; then
  if [ "$installed" = 1 ]; then report ok ""; else report failed "$why"; fi
fi
checkpoint reported

# The application again, in the mode it ran in; its output goes where the old one's went.
case $restart_port in '' | *[!0-9]*) restart_port= ;; esac
if [ -n "$target" ] && [ -f "$target" ] && [ -x "$target" ]; then
  if [ "$restart_mode" = browser ] && [ -n "$restart_port" ]; then
    "$target" --browser --port "$restart_port" </dev/null &
  elif [ "$restart_mode" = browser ]; then
    "$target" --browser </dev/null &
  else
    "$target" </dev/null &
  fi
fi

# Only a successful attempt cleans up; a failed one stays for the next start to report.
if [ "$installed" = 1 ] && [ -n "$stage_dir" ]; then
  rm -rf -- "$stage_dir"
fi
exit 0
)SH";
  return kScript;
}

// Unlike the POSIX script, this one writes no state or result file. In zip mode it copies the
// single staged file over the target; "msi" goes through msiexec, and any other mode runs the
// staged file itself as an installer. The target is started again after each of them, and the
// staging folder is removed only when its last component starts with hfm-update-.
std::string_view windows_handover_script() {
  // The 'Stop' preference turns a failed Copy-Item into a terminating error; without it the catch
  // block with the elevated copy would not be reached. -EncodedCommand expects Base64 of UTF-16LE
  // text, hence Encoding.Unicode for the command, while the two paths inside it travel as UTF-8
  // and are decoded the same way. The msi path carries its own quotes because Start-Process joins
  // its arguments with spaces and does not quote them.
  static constexpr std::string_view kScript = R"PS($ErrorActionPreference = 'Stop'
$parentPid = [int]$env:HFM_PARENT_PID
$mode = $env:HFM_INSTALL_MODE
$staged = $env:HFM_STAGED_PATH
$target = $env:HFM_TARGET_EXE
$installDir = $env:HFM_INSTALL_DIR
$stageDir = $env:HFM_STAGE_DIR

Wait-Process -Id $parentPid -Timeout 15 -ErrorAction SilentlyContinue
Start-Sleep -Milliseconds 300

function Start-Target {
  if (Test-Path -LiteralPath $target) { Start-Process -FilePath $target }
}

if ($mode -eq 'zip') {
  try {
    Copy-Item -LiteralPath $staged -Destination $target -Force
  } catch {
    # The elevated copy gets the paths Base64-encoded: no character in a path can end
    # a quoted string of the command.
    $from = [Convert]::ToBase64String([Text.Encoding]::UTF8.GetBytes($staged))
    $to = [Convert]::ToBase64String([Text.Encoding]::UTF8.GetBytes($target))
    $decode = '([Text.Encoding]::UTF8.GetString([Convert]::FromBase64String(''{0}'')))'
    $command = 'Copy-Item -LiteralPath ' + ($decode -f $from) + ' -Destination ' + ($decode -f $to) + ' -Force'
    $encoded = [Convert]::ToBase64String([Text.Encoding]::Unicode.GetBytes($command))
    Start-Process -FilePath 'powershell.exe' -Verb RunAs -WindowStyle Hidden -Wait -ArgumentList @('-NoProfile', '-EncodedCommand', $encoded)
  }
  Start-Target
} elseif ($mode -eq 'msi') {
  $null = Start-Process -FilePath 'msiexec.exe' -ArgumentList @('/i', ('"' + $staged + '"'), '/qn', '/norestart') -Wait -PassThru
  Start-Target
} else {
  if ([string]::IsNullOrEmpty($installDir)) { $arguments = @('/S') } else { $arguments = @('/S', ('/D=' + $installDir)) }
  $null = Start-Process -FilePath $staged -ArgumentList $arguments -Wait -PassThru
  Start-Target
}

if (-not [string]::IsNullOrEmpty($stageDir) -and (Test-Path -LiteralPath $stageDir) -and ((Split-Path -Leaf $stageDir) -like 'hfm-update-*')) {
  Remove-Item -LiteralPath $stageDir -Recurse -Force -ErrorAction SilentlyContinue
}
)PS";
  // The view stays valid after the return because kScript is static.
  return kScript;
}

// Each argument is its own element, so a script path with spaces needs no quoting here. The path
// has to stay last: PowerShell takes whatever follows -File as the script and the script's own
// arguments, so an option placed after it would no longer reach powershell.exe.
std::vector<std::string> windows_handover_command(std::string_view script_path) {
  return {"powershell.exe", "-NoProfile", "-ExecutionPolicy",      "Bypass", "-WindowStyle",
          "Hidden",         "-File",      std::string(script_path)};
}

// Gives the folder part of the path, for example "C:\Apps\HFM" for "C:\Apps\HFM\hfm.exe". A path
// without a separator gives an empty string, not nullopt; the Windows script then leaves out /D=.
std::optional<std::string> install_dir_for_mode(std::string_view executable_path) {
  std::size_t cut = executable_path.find_last_of("\\/");
  // Without the npos case, substr(0, npos) would return the whole file name as if it were a
  // folder.
  std::string folder(cut == std::string_view::npos ? std::string_view{} : executable_path.substr(0, cut));
  // Lower-cased for the comparison only; the folder returned keeps its own spelling.
  const std::string lower = unicode::ascii_lower(folder);
  // The leading backslash makes "target" match as a whole path component, so "D:\mytarget\debug"
  // still counts as an install folder.
  for (std::string_view dev : {"\\target\\debug", "\\target\\release"}) {
    // The size test comes first because the subtraction is unsigned and would wrap for a short
    // folder, making compare throw. For "C:\hfm\target\debug", 19 characters against 13, the
    // comparison starts at index 6 and matches. Only the end of the folder counts, so a folder
    // below target\release passes.
    if (lower.size() >= dev.size() && lower.compare(lower.size() - dev.size(), dev.size(), dev) == 0)
      return std::nullopt;
  }
  return folder;
}

}  // namespace hfm::self_update
