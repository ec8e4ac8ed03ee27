// What a start does with the staging folders of earlier attempts: a hand-over that a
// crash stopped half-way is finished or undone, the outcome of a failed one is told
// once, and the folders that no running process owns go, but the newest failed one.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

#include "foundation/fs/atomic_write.hpp"
#include "foundation/fs/bounded_read.hpp"
#include "foundation/fs/temp_files.hpp"
#include "services/self_update/handover_files.hpp"
#include "services/self_update/self_update.hpp"

namespace hfm::self_update {
namespace {

using namespace detail;
namespace stdfs = std::filesystem;

constexpr std::uint64_t kSmallFileLimit = 64 * 1024;

// The process id in "hfm-update-{pid}-{16 lower-case hex}"; nothing for any other name.
std::optional<long> staging_owner(std::string_view name) {
  if (!name.starts_with(kStagingPrefix)) return std::nullopt;
  name.remove_prefix(kStagingPrefix.size());
  const auto dash = name.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash > 9 || name.size() != dash + 1 + 16 ||
      name.front() == '0')
    return std::nullopt;
  long pid = 0;
  for (char c : name.substr(0, dash)) {
    if (c < '0' || c > '9') return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  for (char c : name.substr(dash + 1)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return pid;
}

std::optional<std::string> read_small(const stdfs::path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  auto text = fs::read_file_limited(fd, kSmallFileLimit, "handover file");
  ::close(fd);
  if (!text.ok()) return std::nullopt;
  return text.value();
}

std::string first_line(std::string_view text, std::size_t index = 0) {
  for (; index > 0; --index) {
    const auto lf = text.find('\n');
    text = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);
  }
  return std::string(text.substr(0, text.find('\n')));
}

bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

bool present(const stdfs::path& p) {
  std::error_code ec;
  return stdfs::exists(stdfs::symlink_status(p, ec));
}

void remove_file(const stdfs::path& p) {
  std::error_code ec;
  stdfs::remove(p, ec);
}

bool rename_over(const stdfs::path& from, const stdfs::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

struct Attempt {
  stdfs::path dir;
  stdfs::file_time_type time;
  bool failed = true;  // all but a hand-over that installed
};

// The steps of the script (see its text) that a crash can interrupt, taken up again.
// Every new copy is complete once the state says "replacing"; before that no file of
// the install has been touched.
void resume(const stdfs::path& stage, const HandOverPlan& plan, std::string_view running_version) {
  const stdfs::path dir = plan.install_dir;
  const std::string state = first_line(read_small(stage / kStateFile).value_or(""));
  const bool finish =
      state == kStateInstalled || (state == kStateReplacing && running_version == plan.version);
  for (const std::string& name : plan.files) {
    const stdfs::path target = dir / name, fresh = dir / new_copy_name(name), old = dir / old_link_name(name);
    if (finish) {
      if (present(fresh)) rename_over(fresh, target);
      remove_file(old);
    } else if (present(fresh)) {
      // Not renamed yet: the old file is still in place (and the link is to it).
      remove_file(fresh);
      remove_file(old);
    } else if (present(old)) {
      rename_over(old, target);
      remove_file(old);  // left when it was a link to the file in place
    }
  }
  if (present(stage / kResultFile)) return;
  std::string result =
      finish ? "ok\n\n" : "failed\nThe update was interrupted before it was complete, and has been undone\n";
  (void)fs::write_file_atomically(stage / kResultFile, result);
}

// The attempt in `stage`, resumed when its hand-over was interrupted; what to tell the
// player about it (once), if anything.
std::optional<std::string> review(const stdfs::path& stage, std::string_view running_version,
                                  Attempt& attempt) {
  const auto plan_text = read_small(stage / kPlanFile);
  if (!plan_text) return std::nullopt;  // failed before the hand-over: already shown then
  auto plan = json::decode_json<HandOverPlan>(*plan_text);
  if (!plan.ok() || !std::all_of(plan->files.begin(), plan->files.end(), is_plain_name)) return std::nullopt;
  // The script writes its result last; without one it was stopped on the way.
  if (!present(stage / kResultFile)) resume(stage, plan.value(), running_version);
  const std::string result = read_small(stage / kResultFile).value_or("");
  attempt.failed = first_line(result) != "ok";
  if (!attempt.failed || present(stage / kReportedFile)) return std::nullopt;
  (void)fs::write_file_atomically(stage / kReportedFile, "");
  std::string why = first_line(result, 1);
  if (why.empty()) why = "the reason is unknown";
  return "The update to v" + plan->version + " could not be installed: " + why + ". Version " +
         std::string(running_version) + " was kept.";
}

// Called before this process makes an attempt of its own: a folder named with our own
// id is from an earlier process that had it.
bool owned_by_running_process(const stdfs::path& stage, long name_pid) {
  if (name_pid != ::getpid() && fs::process_running(name_pid)) return true;
  const std::string pid_text = first_line(read_small(stage / kScriptPidFile).value_or(""));
  long script = 0;
  for (char c : pid_text) {
    if (c < '0' || c > '9' || script > 99999999) return false;
    script = script * 10 + (c - '0');
  }
  if (script <= 0 || !fs::process_running(script)) return false;
  // A reused id is some other program: the script's command line names its file.
  const auto cmdline = read_small("/proc/" + std::to_string(script) + "/cmdline");
  return !cmdline || cmdline->find(kScriptName) != std::string::npos;
}

}  // namespace

std::optional<std::string> tidy_staging(const stdfs::path& base, std::string_view running_version) {
  std::vector<Attempt> attempts;
  std::error_code ec;
  stdfs::directory_iterator it(base, ec);
  if (ec) return std::nullopt;
  for (const stdfs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const auto pid = staging_owner(it->path().filename().native());
    std::error_code st_ec;
    if (!pid || !stdfs::is_directory(it->symlink_status(st_ec))) continue;
    if (owned_by_running_process(it->path(), *pid)) continue;
    attempts.push_back({it->path(), stdfs::last_write_time(it->path(), st_ec)});
  }
  std::optional<std::string> report;
  for (Attempt& a : attempts) {
    if (auto told = review(a.dir, running_version, a)) report = std::move(told);
  }
  // Newest first; the first failed attempt stays for a look at what it left.
  std::sort(attempts.begin(), attempts.end(),
            [](const Attempt& a, const Attempt& b) { return a.time > b.time; });
  bool kept = false;
  for (const Attempt& a : attempts) {
    if (!kept && a.failed) {
      // Kept for a look, without the bulk of an interrupted download.
      kept = true;
      (void)fs::remove_leftover_temp_files(a.dir);
      continue;
    }
    stdfs::remove_all(a.dir, ec);
  }
  return report;
}

}  // namespace hfm::self_update
