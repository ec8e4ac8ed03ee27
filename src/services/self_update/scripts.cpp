// The two hand-over scripts. Both are fixed texts: every path reaches them through the
// environment, so no character in a path can change what they run.
#include <string>

#include "foundation/unicode/unicode.hpp"
#include "services/self_update/self_update.hpp"

namespace hfm::self_update {

std::string_view posix_handover_script() {
  static constexpr std::string_view kScript = R"SH(#!/bin/sh
# Installs a verified update once the application has ended: the new install is copied
# beside the old one and the two folders are swapped by rename, so the old install stays
# whole until the new one is in place. On any failure the old install is started again.
parent=${HFM_PARENT_PID:-}
mode=${HFM_INSTALL_MODE:-}
staged=${HFM_STAGED_PATH:-}
target=${HFM_TARGET_EXE:-}
install_dir=${HFM_INSTALL_DIR:-}
stage_dir=${HFM_STAGE_DIR:-}
unset HFM_PARENT_PID HFM_INSTALL_MODE HFM_STAGED_PATH HFM_TARGET_EXE HFM_INSTALL_DIR HFM_STAGE_DIR

case $parent in '' | *[!0-9]*) parent= ;; esac
if [ -n "$parent" ]; then
  tries=0
  while [ "$tries" -lt 150 ] && kill -0 "$parent" 2>/dev/null; do
    sleep 0.1 2>/dev/null || sleep 1
    tries=$((tries + 1))
  done
fi
sleep 0.3 2>/dev/null || sleep 1

is_elf() {
  [ -f "$1" ] && [ "$(od -An -tx1 -N4 "$1" 2>/dev/null | tr -d ' \n')" = 7f454c46 ]
}

install_zip() {
  [ -n "$install_dir" ] && [ -d "$install_dir" ] && [ -d "$staged" ] && [ -n "$target" ] || return 1
  parent_dir=$(dirname -- "$install_dir") && name=$(basename -- "$install_dir") || return 1
  new="$parent_dir/.$name.hfm-new.$$"
  old="$parent_dir/.$name.hfm-old.$$"
  rm -rf -- "$new" "$old"
  if ! cp -R -- "$staged" "$new" || ! is_elf "$new/${target##*/}"; then
    rm -rf -- "$new"
    return 1
  fi
  chmod +x -- "$new/${target##*/}" || { rm -rf -- "$new"; return 1; }
  mv -- "$install_dir" "$old" || { rm -rf -- "$new"; return 1; }
  if ! mv -- "$new" "$install_dir"; then
    mv -- "$old" "$install_dir"
    rm -rf -- "$new"
    return 1
  fi
  rm -rf -- "$old"
  return 0
}

installed=0
if [ "$mode" = zip ] && install_zip; then installed=1; fi

if [ -n "$target" ] && [ -f "$target" ] && [ -x "$target" ]; then
  "$target" </dev/null >/dev/null 2>&1 &
fi

# Only a successful attempt cleans up, and only a staging folder of ours.
if [ "$installed" = 1 ]; then
  case $stage_dir in
    /*/hfm-update-*)
      case ${stage_dir##*/} in
        hfm-update-*) if [ -d "$stage_dir" ] && [ ! -L "$stage_dir" ]; then rm -rf -- "$stage_dir"; fi ;;
      esac
      ;;
  esac
fi
exit 0
)SH";
  return kScript;
}

std::string_view windows_handover_script() {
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
  return kScript;
}

std::vector<std::string> windows_handover_command(std::string_view script_path) {
  return {"powershell.exe", "-NoProfile", "-ExecutionPolicy",      "Bypass", "-WindowStyle",
          "Hidden",         "-File",      std::string(script_path)};
}

std::optional<std::string> install_dir_for_mode(std::string_view executable_path) {
  std::size_t cut = executable_path.find_last_of("\\/");
  std::string folder(cut == std::string_view::npos ? std::string_view{} : executable_path.substr(0, cut));
  const std::string lower = unicode::ascii_lower(folder);
  for (std::string_view dev : {"\\target\\debug", "\\target\\release"}) {
    if (lower.size() >= dev.size() && lower.compare(lower.size() - dev.size(), dev.size(), dev) == 0)
      return std::nullopt;
  }
  return folder;
}

}  // namespace hfm::self_update
