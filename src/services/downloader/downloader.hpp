#pragma once
// Mod archive downloads into the Mods folder: one archive streamed into a hidden
// ".part" file under a hard size cap, checked as a zip, renamed into place; and the
// single and batch installs that record what they installed in the active profile.
//
// Every operation blocks its calling thread. A batch runs its downloads on threads of
// its own (at most four), so it never occupies the workers that answer commands, and
// all of them on one HTTP client, so connections and TLS sessions are reused.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/core/limits.hpp"
#include "foundation/core/result.hpp"
#include "foundation/fs/atomic_write.hpp"
#include "foundation/json/json.hpp"

namespace hfm::downloader {

inline constexpr std::uint64_t kMaxArchiveBytes = limits::kModArchive;
inline constexpr std::chrono::milliseconds kDownloadTimeout{180000};
inline constexpr std::size_t kRedirectLimit = 5;
// Largest piece written (and reported) at once; a longer chunk is split.
inline constexpr std::size_t kProgressChunk = 64 * 1024;
inline constexpr std::size_t kBatchParallelism = 4;
inline constexpr std::string_view kProgressEvent = "download-progress";

// The payload of every "download-progress" event; all six keys are always written.
struct DownloadProgress {
  std::string modid;
  std::string filename;
  std::uint64_t bytes_received = 0;
  std::optional<std::uint64_t> total_bytes;
  bool done = false;
  std::optional<std::string> error;
  bool operator==(const DownloadProgress&) const = default;
};

inline auto json_record(json::Tag<DownloadProgress>) {
  using json::field;
  using P = DownloadProgress;
  return json::record<P>("DownloadProgress", field("modid", &P::modid), field("filename", &P::filename),
                         field("bytesReceived", &P::bytes_received), field("totalBytes", &P::total_bytes),
                         field("done", &P::done), field("error", &P::error));
}

// Receives every event of a run; may be called from several threads at once.
using ProgressSink = std::function<void(const DownloadProgress&)>;

// The batch flavour reports its failure as a last event; the single one only returns it.
enum class Flavour { Single, Batch };

// One archive to install (also the arguments of a single download).
struct BatchDownloadItem {
  std::string modid;
  std::string url;
  std::string filename;
  std::optional<std::string> replace_old_filename;
  bool operator==(const BatchDownloadItem&) const = default;
};

inline auto json_record(json::Tag<BatchDownloadItem>) {
  using json::field;
  using I = BatchDownloadItem;
  return json::record<I>("BatchDownloadItem", field("modid", &I::modid), field("url", &I::url),
                         field("filename", &I::filename),
                         field("replaceOldFilename", &I::replace_old_filename));
}

// An installed, disabled mod to move from ModsDisabled into Mods.
struct EnableModItem {
  std::string modid;
  std::string filename;
  bool operator==(const EnableModItem&) const = default;
};

inline auto json_record(json::Tag<EnableModItem>) {
  using json::field;
  using E = EnableModItem;
  return json::record<E>("EnableModItem", field("modid", &E::modid), field("filename", &E::filename));
}

struct BatchDownloadFailure {
  std::string modid;
  std::string filename;
  std::string error;
  bool operator==(const BatchDownloadFailure&) const = default;
};

inline auto json_record(json::Tag<BatchDownloadFailure>) {
  using json::field;
  using F = BatchDownloadFailure;
  return json::record<F>("BatchDownloadFailure", field("modid", &F::modid), field("filename", &F::filename),
                         field("error", &F::error));
}

struct BatchDownloadResult {
  std::vector<std::string> succeeded;
  std::vector<std::string> enabled;
  std::vector<BatchDownloadFailure> failed;
  bool operator==(const BatchDownloadResult&) const = default;
};

inline auto json_record(json::Tag<BatchDownloadResult>) {
  using json::field;
  using R = BatchDownloadResult;
  return json::record<R>("BatchDownloadResult", field("succeeded", &R::succeeded),
                         field("enabled", &R::enabled), field("failed", &R::failed));
}

struct DownloadOptions {
  // Over the whole request, from its start until the body has been read.
  std::chrono::milliseconds timeout = kDownloadTimeout;
  std::uint64_t max_bytes = kMaxArchiveBytes;
  // Ends the downloads still running (each fails and leaves no file) and starts no more.
  std::stop_token stop;
};

// "Mod archive exceeds maximum allowed size (536870912 bytes)"
std::string archive_too_large_message(std::uint64_t limit = kMaxArchiveBytes);

// Downloads `item.url` into `data_dir`/Mods/`item.filename` and removes the archive it
// replaces (from Mods and ModsDisabled). Returns the installed file name. Every failure
// leaves the folders as they were, with the temporary file removed.
Result<std::string> download_mod_archive(const ProgressSink& sink, const std::filesystem::path& data_dir,
                                         const BatchDownloadItem& item, Flavour flavour,
                                         const DownloadOptions& options = {});

// The same run in the single flavour, except that the checked archive is not placed: it
// stays in its synced hidden file beside its target in Mods, for the caller to rename
// into place (fs::commit_staged_files) or remove (fs::discard_staged_files).
Result<fs::StagedFile> download_mod_archive_staged(const ProgressSink& sink,
                                                   const std::filesystem::path& data_dir,
                                                   const BatchDownloadItem& item,
                                                   const DownloadOptions& options = {});

// The command bodies. Both resolve the settings and data folder from `config_dir`,
// install, then switch an active "vanilla" profile to "default" and record every
// installed mod in the active profile.
Result<std::string> download_mod(const std::filesystem::path& config_dir, const ProgressSink& sink,
                                 const BatchDownloadItem& item, const DownloadOptions& options = {});

// Enables `enable_mods` in order, then downloads `items` at most four at a time,
// started in list order. Fails as a whole only when the settings or data folder
// cannot be resolved; every other failure is a row of `failed`.
Result<BatchDownloadResult> download_mods_batch(const std::filesystem::path& config_dir,
                                                const ProgressSink& sink,
                                                const std::vector<BatchDownloadItem>& items,
                                                const std::vector<EnableModItem>& enable_mods,
                                                const DownloadOptions& options = {});

}  // namespace hfm::downloader
