#include <algorithm>
#include <functional>
#include <thread>
#include <unordered_set>
#include <utility>

#include "foundation/core/limits.hpp"
#include "foundation/fs/error_text.hpp"
#include "foundation/task/task.hpp"
#include "foundation/unicode/unicode.hpp"
#include "foundation/zip/reader.hpp"
#include "services/local_mods/archive_reader.hpp"
#include "services/local_mods/local_mods.hpp"
#include "services/settings/settings.hpp"

namespace hfm::local_mods {
namespace stdfs = std::filesystem;

namespace {

struct Job {
  stdfs::path path;
  std::string filename;
  bool enabled = false;
};

bool is_link_entry(const zip::Entry& e) {
  auto mode = e.unix_mode();
  return mode && zip::mode_is_symlink(*mode);
}

// Decompressed bytes one archive may cost the listing over all entries it tries: the two
// root entries at their full limits fit, and an archive of many same-named candidates
// stops being searched once it is spent (it is then listed without what is missing).
constexpr std::uint64_t kArchiveReadBudget = 4 * (limits::kModInfo + limits::kModIcon);

std::optional<std::string> read_entry(const zip::Archive& archive, const zip::Entry& e, std::uint64_t limit,
                                      std::uint64_t& budget) {
  if (is_link_entry(e) || e.uncompressed_size > limit || budget == 0) return std::nullopt;
  const std::uint64_t cap = std::min(limit, budget);
  auto reader = archive.open_entry(e);
  if (!reader.ok()) return std::nullopt;
  auto bytes = zip::read_zip_entry_limited(reader.value(), cap, e.name);
  // A failed read may have inflated up to the cap.
  budget -= bytes.ok() ? bytes.value().size() : cap;
  if (!bytes.ok()) return std::nullopt;
  return std::move(bytes).value();
}

std::optional<ModInfo> try_metadata(const zip::Archive& archive, const zip::Entry& e, std::uint64_t& budget) {
  auto bytes = read_entry(archive, e, limits::kModInfo, budget);
  if (!bytes) return std::nullopt;
  return parse_modinfo_json(*bytes);
}

std::optional<std::string> try_icon(const zip::Archive& archive, const zip::Entry& e, std::uint64_t& budget) {
  auto bytes = read_entry(archive, e, limits::kModIcon, budget);
  if (!bytes) return std::nullopt;
  return icon_data_uri(*bytes);
}

bool names_file(std::string_view lower_name, std::string_view file) {
  if (lower_name == file) return true;
  return lower_name.size() > file.size() && lower_name.ends_with(file) &&
         lower_name[lower_name.size() - file.size() - 1] == '/';
}

LocalMod read_from(const std::filesystem::path& path, std::string filename, bool enabled,
                   zip::ReadStats* stats) {
  auto source = zip::FileSource::open(path);
  if (!source.ok()) return make_local_mod(std::move(filename), enabled, std::nullopt, std::nullopt);
  std::shared_ptr<zip::FileSource> file = std::move(source).value();
  struct Report {
    zip::ReadStats* to;
    zip::FileSource& from;
    ~Report() {
      if (to) *to = from.stats();
    }
  } report{stats, *file};
  auto opened = zip::Archive::open(file);
  if (!opened.ok()) {
    return make_local_mod(std::move(filename), enabled, std::nullopt, std::nullopt,
                          std::string(kInvalidZipDescription));
  }
  const zip::Archive& archive = opened.value();

  std::optional<ModInfo> info;
  std::optional<std::string> icon;
  // Entries already tried directly; trying them again in the walk would give the same answer.
  std::optional<std::size_t> tried_info, tried_icon;
  std::uint64_t budget = kArchiveReadBudget;
  if (const zip::Entry* e = archive.find("modinfo.json")) {
    info = try_metadata(archive, *e, budget);
    tried_info = e->index;
  }
  if (const zip::Entry* e = archive.find("modicon.png")) {
    icon = try_icon(archive, *e, budget);
    tried_icon = e->index;
  }
  if (!info || !icon) {
    for (const zip::Entry& e : archive.entries()) {
      if ((info && icon) || budget == 0) break;
      if (e.name.ends_with('/') || e.name.ends_with('\\') || is_link_entry(e)) continue;
      const std::string lower = unicode::ascii_lower(e.name);
      if (!info && names_file(lower, "modinfo.json")) {
        if (tried_info != e.index) info = try_metadata(archive, e, budget);
        continue;
      }
      if (!icon && names_file(lower, "modicon.png") && tried_icon != e.index) {
        icon = try_icon(archive, e, budget);
      }
    }
  }
  return make_local_mod(std::move(filename), enabled, info, std::move(icon));
}

// ASCII case-insensitive "zip" after the last dot; a leading dot alone is no extension.
bool has_zip_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return unicode::eq_ascii_ignore_case(name.substr(dot + 1), "zip");
}

Status list_folder(const stdfs::path& folder, bool enabled, std::vector<Job>& jobs) {
  std::error_code ec;
  stdfs::directory_iterator it(folder, ec);
  if (ec) {
    return err("Failed to read directory " + fs::display_path(folder) + ": " + fs::error_text(ec));
  }
  for (const stdfs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code st_ec;
    const auto st = it->symlink_status(st_ec);
    if (st_ec || !stdfs::is_regular_file(st)) continue;
    std::string name = it->path().filename().string();
    if (!unicode::is_valid_utf8(name) || !has_zip_extension(name)) continue;
    jobs.push_back(Job{it->path(), std::move(name), enabled});
  }
  return {};
}

// Runs task(i) for every i below `count` on a small pool of threads (the caller's among
// them), one thread per `min_per_thread` items at most: starting a thread for one or two
// items costs more than it saves.
void parallel_for(std::size_t count, std::size_t min_per_thread,
                  const std::function<void(std::size_t)>& task) {
  const std::size_t hw = std::max(1u, std::thread::hardware_concurrency());
  task::parallel_for(count, task::LoopOptions{std::min<std::size_t>(hw, count / min_per_thread), true, {}},
                     task);
}

// Reads every archive, in parallel, keeping the jobs' order in the result.
std::vector<LocalMod> read_all(const std::vector<Job>& jobs) {
  std::vector<LocalMod> out(jobs.size());
  parallel_for(jobs.size(), 4, [&](std::size_t i) {
    out[i] = read_from(jobs[i].path, jobs[i].filename, jobs[i].enabled, nullptr);
  });
  return out;
}

void sort_by_name(std::vector<LocalMod>& mods) {
  if (mods.size() < 2) return;
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(mods.size());
  for (std::size_t i = 0; i < mods.size(); ++i) keys.emplace_back(unicode::to_lower(mods[i].name), i);
  // std::string compares as unsigned bytes, a prefix first.
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<LocalMod> sorted;
  sorted.reserve(mods.size());
  for (auto& k : keys) sorted.push_back(std::move(mods[k.second]));
  mods = std::move(sorted);
}

bool is_dir_followed(const stdfs::path& p) {
  std::error_code ec;
  return stdfs::is_directory(p, ec);
}

}  // namespace

LocalMod detail::read_mod_archive(const stdfs::path& path, std::string filename, bool enabled,
                                  zip::ReadStats* stats) {
  return read_from(path, std::move(filename), enabled, stats);
}

stdfs::path mods_dir(const stdfs::path& data_dir) { return data_dir / "Mods"; }
stdfs::path mods_disabled_dir(const stdfs::path& data_dir) { return data_dir / "ModsDisabled"; }

std::recursive_mutex& moves_lock() {
  static std::recursive_mutex lock;
  return lock;
}

Status scan_mods_folder(const stdfs::path& folder, bool enabled, std::vector<LocalMod>& out) {
  std::vector<Job> jobs;
  HFM_TRY_STATUS(list_folder(folder, enabled, jobs));
  auto mods = read_all(jobs);
  out.insert(out.end(), std::make_move_iterator(mods.begin()), std::make_move_iterator(mods.end()));
  return {};
}

Result<std::vector<LocalMod>> scan_local_mods(const stdfs::path& data_dir) {
  std::lock_guard guard(moves_lock());
  // Both folders are listed first so that one pool reads the archives of both.
  std::vector<Job> jobs;
  if (const auto dir = mods_dir(data_dir); is_dir_followed(dir)) {
    HFM_TRY_STATUS(list_folder(dir, true, jobs));
  }
  if (const auto dir = mods_disabled_dir(data_dir); is_dir_followed(dir)) {
    HFM_TRY_STATUS(list_folder(dir, false, jobs));
  }
  auto mods = read_all(jobs);
  sort_by_name(mods);
  return mods;
}

Result<std::vector<LocalMod>> list_local_mods(const stdfs::path& config_dir) {
  HFM_TRY(auto resolved, settings::resolve_data_path(config_dir));
  return scan_local_mods(resolved.data_dir);
}

}  // namespace hfm::local_mods
