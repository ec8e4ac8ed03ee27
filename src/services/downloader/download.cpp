// One archive download: checks, streamed write under the size cap, zip check, rename.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <mutex>
#include <system_error>

#include "foundation/codec/random.hpp"
#include "foundation/fs/error_text.hpp"
#include "foundation/fs/path_guard.hpp"
#include "foundation/guards/guards.hpp"
#include "foundation/http/client.hpp"
#include "foundation/url/guards.hpp"
#include "foundation/zip/reader.hpp"
#include "services/downloader/downloader.hpp"
#include "services/downloader/replace.hpp"
#include "services/local_mods/local_mods.hpp"

namespace hfm::downloader {

namespace stdfs = std::filesystem;

namespace {

// Owns the temporary file: closes the descriptor and, unless released, removes the file
// that it created.
class PartFile {
 public:
  explicit PartFile(stdfs::path path) : path_(std::move(path)) {}
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  ~PartFile() {
    close();
    if (created_ && !released_) {
      std::error_code ec;
      stdfs::remove(path_, ec);
    }
  }

  Status create() {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd_ < 0) return err("Failed to create temp file: " + fs::errno_text(errno));
    created_ = true;
    return {};
  }

  Status write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return err("Failed to write to temp file: " + fs::errno_text(errno));
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
      written_ += static_cast<std::uint64_t>(n);
    }
    start_writeback();
    return {};
  }

  Status sync_and_close() {
    if (::fsync(fd_) != 0) return err("Failed to flush downloaded file: " + fs::errno_text(errno));
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return err("Failed to flush downloaded file: " + fs::errno_text(errno));
    return {};
  }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  void release() { released_ = true; }

  // Writes each full window to disk while the download goes on and waits for the one
  // before it, so the final sync finds at most two windows left and dirty pages never
  // pile up behind a fast network.
  void start_writeback() {
#ifdef __linux__
    while (written_ - flushed_ >= kWritebackWindow) {
      (void)::sync_file_range(fd_, static_cast<off_t>(flushed_), static_cast<off_t>(kWritebackWindow),
                              SYNC_FILE_RANGE_WRITE);
      if (flushed_ >= kWritebackWindow) {
        (void)::sync_file_range(
            fd_, static_cast<off_t>(flushed_ - kWritebackWindow), static_cast<off_t>(kWritebackWindow),
            SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
      }
      flushed_ += kWritebackWindow;
    }
#endif
  }

  const stdfs::path& path() const { return path_; }

 private:
  stdfs::path path_;
  static constexpr std::uint64_t kWritebackWindow = 8ull * 1024 * 1024;
  int fd_ = -1;
  bool created_ = false;  // only a file this run created is ever removed
  bool released_ = false;
  std::uint64_t written_ = 0;
  std::uint64_t flushed_ = 0;
};

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

struct Run {
  const ProgressSink& sink;
  const BatchDownloadItem& item;
  Flavour flavour;

  void emit(std::uint64_t received, std::optional<std::uint64_t> total, bool done,
            std::optional<std::string> error = std::nullopt) const {
    if (!sink) return;
    sink(DownloadProgress{item.modid, item.filename, received, total, done, std::move(error)});
  }

  Error fail(Error e) const {
    if (flavour == Flavour::Batch) emit(0, std::nullopt, true, e.message);
    return e;
  }
};

Result<std::string> run_download(const Run& run, const stdfs::path& data_dir,
                                 const DownloadOptions& options) {
  const BatchDownloadItem& item = run.item;
  HFM_TRY(url::Url url, url::validate_mod_download_url(item.url));
  HFM_TRY_STATUS(guards::validate_mod_filename(item.filename));
  if (item.replace_old_filename) HFM_TRY_STATUS(guards::validate_mod_filename(*item.replace_old_filename));

  const stdfs::path mods = local_mods::mods_dir(data_dir);
  std::error_code ec;
  stdfs::create_directories(mods, ec);
  if (ec) return err("Failed to create Mods directory: " + fs::error_text(ec));
  const stdfs::path target = mods / stdfs::path(item.filename);
  HFM_TRY_STATUS(fs::ensure_path_within(mods, target));
  HFM_TRY(std::string part_name, temporary_part_name(item.filename));
  PartFile part(mods / stdfs::path(part_name));

  HFM_TRY(http::HttpClient client,
          http::build_http_client(http::kUserAgent, options.timeout,
                                  http::make_redirect_policy(url::is_trusted_moddb_url, kRedirectLimit)));
  auto sent = client.get(url);
  if (!sent.ok()) return err("Download request failed: " + sent.error());
  http::Response response = std::move(sent).value();
  if (response.status() < 200 || response.status() > 299) {
    return err("Download failed with HTTP " + response.status_text());
  }
  const std::optional<std::uint64_t> total = response.content_length();
  if (total && *total > options.max_bytes) return err(archive_too_large_message(options.max_bytes));

  HFM_TRY_STATUS(part.create());
  // Each chunk is written as it arrives, in pieces of at most kProgressChunk bytes, and
  // every written piece is reported at once: the page's bar follows the bytes on disk.
  std::uint64_t received = 0;
  for (;;) {
    auto chunk = response.next_chunk();
    if (!chunk.ok()) return err("Error reading download stream: " + chunk.error());
    if (!chunk.value()) break;
    std::string_view rest = *chunk.value();
    while (!rest.empty()) {
      const std::string_view piece = rest.substr(0, kProgressChunk);
      rest.remove_prefix(piece.size());
      received = saturating_add(received, piece.size());
      // The piece that crosses the cap is never written.
      if (received > options.max_bytes) return err(archive_too_large_message(options.max_bytes));
      HFM_TRY_STATUS(part.write_all(piece));
      run.emit(received, total, false);
    }
  }
  HFM_TRY_STATUS(part.sync_and_close());

  {
    auto source = zip::FileSource::open(part.path());
    if (!source.ok()) return err("Failed to open downloaded mod archive: " + source.error());
    auto archive = zip::Archive::open(std::move(source).value());
    if (!archive.ok()) return err("Downloaded file is not a valid zip archive: " + archive.error());
  }

  {
    // Placing the archive and removing the one it replaces is a change of the mod
    // folders like any move, so listings and profile switches never see half of it.
    std::lock_guard guard(local_mods::moves_lock());
    stdfs::rename(part.path(), target, ec);
    if (ec) return err("Failed to finalize mod file: " + fs::error_text(ec));
    part.release();
    if (item.replace_old_filename && *item.replace_old_filename != item.filename) {
      remove_replaced_archive(mods, *item.replace_old_filename, target);
      remove_replaced_archive(local_mods::mods_disabled_dir(data_dir), *item.replace_old_filename, target);
    }
  }
  run.emit(received, total ? *total : received, true);
  return item.filename;
}

}  // namespace

void remove_replaced_archive(const stdfs::path& folder, std::string_view name, const stdfs::path& installed) {
  std::error_code ec;
  if (!stdfs::is_directory(folder, ec)) return;
  const stdfs::path old_path = folder / stdfs::path(std::string(name));
  if (!fs::ensure_path_within(folder, old_path).ok()) return;
  if (!stdfs::exists(stdfs::symlink_status(old_path, ec))) return;
  if (stdfs::equivalent(old_path, installed, ec) || ec) return;
  stdfs::remove(old_path, ec);
}

std::string archive_too_large_message(std::uint64_t limit) {
  return limits::exceeds_message("Mod archive", limit);
}

Result<std::string> temporary_part_name(std::string_view filename) {
  HFM_TRY(std::string digits, codec::random_hex(8));
  return "." + std::string(filename) + "." + std::to_string(::getpid()) + "." + digits + ".part";
}

Result<std::string> download_mod_archive(const ProgressSink& sink, const stdfs::path& data_dir,
                                         const BatchDownloadItem& item, Flavour flavour,
                                         const DownloadOptions& options) {
  const Run run{sink, item, flavour};
  auto result = run_download(run, data_dir, options);
  if (!result.ok()) return run.fail(result.take_error());
  return result;
}

}  // namespace hfm::downloader
