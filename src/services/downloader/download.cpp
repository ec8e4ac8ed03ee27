// One archive download: checks, the fetch into a hidden file beside the target, zip check, rename.
#include <mutex>
#include <system_error>

#include "foundation/fs/error_text.hpp"
#include "foundation/fs/path_guard.hpp"
#include "foundation/guards/guards.hpp"
#include "foundation/http/fetch.hpp"
#include "foundation/http/shared_clients.hpp"
#include "foundation/url/guards.hpp"
#include "foundation/zip/reader.hpp"
#include "services/downloader/archive.hpp"
#include "services/downloader/replace.hpp"
#include "services/local_mods/local_mods.hpp"

namespace hfm::downloader {

namespace stdfs = std::filesystem;

namespace {

// What one download reports about and to whom. It holds references, so the sink and the item must
// outlive it.
struct Run {
  const ProgressSink& sink;
  const BatchDownloadItem& item;
  Flavour flavour;

  void emit(std::uint64_t received, std::optional<std::uint64_t> total, bool done,
            std::optional<std::string> error = std::nullopt) const {
    if (!sink) return;
    sink(DownloadProgress{item.modid, item.filename, received, total, done, std::move(error)});
  }

  // Passes the error through, so a caller can report and return in one step. In the batch flavour
  // it first sends a closing event with zero bytes, no total and the message.
  Error fail(Error e) const {
    if (flavour == Flavour::Batch) emit(0, std::nullopt, true, e.message);
    return e;
  }
};

// The checked archive, placed (its file name) or, with `staged`, still in its synced
// temporary file, which is then handed to the caller in `staged`.
Result<std::string> run_download(const Run& run, const http::HttpClient& client, const stdfs::path& data_dir,
                                 const DownloadOptions& options, const std::stop_token& stop,
                                 fs::StagedFile* staged = nullptr) {
  const BatchDownloadItem& item = run.item;
  // The URL and both file names are checked before anything touches the disk, so a refused item
  // does not even create the Mods folder.
  HFM_TRY(url::Url url, url::validate_mod_download_url(item.url));
  HFM_TRY_STATUS(guards::validate_mod_filename(item.filename));
  if (item.replace_old_filename) HFM_TRY_STATUS(guards::validate_mod_filename(*item.replace_old_filename));

  const stdfs::path mods = local_mods::mods_dir(data_dir);
  std::error_code ec;
  stdfs::create_directories(mods, ec);
  if (ec) return err("Failed to create Mods directory: " + fs::error_text(ec));
  const stdfs::path target = mods / stdfs::path(item.filename);
  HFM_TRY_STATUS(fs::ensure_path_within(mods, target));

  http::FetchToFile fetch;
  fetch.url = std::move(url);
  fetch.target = target;
  fetch.max_bytes = options.max_bytes;
  fetch.piece_size = kProgressChunk;
  // With `place` off, the finished download stays under its temporary name, and `target` is not
  // replaced until the zip check has passed.
  fetch.place = false;  // checked as a zip and placed under the moves lock below
  fetch.stop = stop;
  fetch.messages.too_large = archive_too_large_message(options.max_bytes);
  // Every written piece is reported at once: the page's bar follows the bytes on disk.
  fetch.on_progress = [&run](std::uint64_t written, std::optional<std::uint64_t> total) {
    run.emit(written, total, false);
  };
  HFM_TRY(http::FetchedFile fetched, http::fetch_to_file(client, fetch));
  http::TempFile& part = fetched.temp;

  {
    // The enclosing scope closes the reader before the file is renamed or handed over; on Windows
    // an open handle can block a rename.
    auto source = zip::FileSource::open(part.path());
    if (!source.ok()) return err("Failed to open downloaded mod archive: " + source.error());
    auto archive = zip::Archive::open(std::move(source).value());
    if (!archive.ok()) return err("Downloaded file is not a valid zip archive: " + archive.error());
  }

  if (staged) {
    *staged = fs::StagedFile{part.path(), target};
    // Comes after the path has been copied into `staged`: from here the file belongs to the caller
    // and no longer to `part`.
    part.release();
    // When the server declared no length, the received size serves as the total, so the closing
    // event still shows a complete download.
    run.emit(fetched.size, fetched.declared_size.value_or(fetched.size), true);
    return item.filename;
  }
  {
    // Placing the archive and removing the one it replaces is a change of the mod
    // folders like any move, so listings and profile switches never see half of it.
    std::lock_guard guard(local_mods::moves_lock());
    // The new archive goes in before the old one is removed, so a failed placement returns with
    // the old one still there.
    HFM_TRY_STATUS(part.place(target, "Failed to finalize mod file: "));
    // With equal names the placement has already taken the old file's place, and a removal would
    // delete the new archive.
    if (item.replace_old_filename && *item.replace_old_filename != item.filename) {
      remove_replaced_archive(mods, *item.replace_old_filename, target);
      remove_replaced_archive(local_mods::mods_disabled_dir(data_dir), *item.replace_old_filename, target);
    }
  }
  // Sent after the lock is released, so a slow sink does not hold up other moves of mod files.
  run.emit(fetched.size, fetched.declared_size.value_or(fetched.size), true);
  return item.filename;
}

}  // namespace

// Removal is best effort: a missing folder, a name leading outside it or a failing file call ends
// it quietly, since the new archive is already installed by then.
void remove_replaced_archive(const stdfs::path& folder, std::string_view name, const stdfs::path& installed) {
  std::error_code ec;
  if (!stdfs::is_directory(folder, ec)) return;
  const stdfs::path old_path = folder / stdfs::path(std::string(name));
  if (!fs::ensure_path_within(folder, old_path).ok()) return;
  // symlink_status looks at the entry itself, not at what a link points to.
  if (!stdfs::exists(stdfs::symlink_status(old_path, ec))) return;
  // Names that differ as text can still mean one file, such as Mod.zip and mod.zip on a
  // case-insensitive file system. The old entry is kept if it is the installed archive, or if the
  // comparison fails.
  if (stdfs::equivalent(old_path, installed, ec) || ec) return;
  stdfs::remove(old_path, ec);
}

std::string archive_too_large_message(std::uint64_t limit) {
  return limits::exceeds_message("Mod archive", limit);
}

Result<http::HttpClient> download_client(const DownloadOptions& options) {
  // The shared client serves only the default time-out, because the time-out is fixed when a
  // client is built. Any other value gets a new client, whose redirects are held to the URL check
  // and the hop limit given here.
  if (options.timeout == kDownloadTimeout) return http::shared_client(http::SharedClient::Downloads);
  return http::build_http_client(http::kUserAgent, options.timeout,
                                 http::make_redirect_policy(url::is_trusted_moddb_url, kRedirectLimit));
}

Result<std::string> download_mod_archive_with(const http::HttpClient& client, const ProgressSink& sink,
                                              const stdfs::path& data_dir, const BatchDownloadItem& item,
                                              Flavour flavour, const DownloadOptions& options) {
  const Run run{sink, item, flavour};
  auto result = run_download(run, client, data_dir, options, options.stop);
  // The one place where errors from the run are reported, so a failed batch item gets a single
  // closing event whichever step failed.
  if (!result.ok()) return run.fail(result.take_error());
  return result;
}

Result<fs::StagedFile> download_mod_archive_staged(const ProgressSink& sink, const stdfs::path& data_dir,
                                                   const BatchDownloadItem& item,
                                                   const DownloadOptions& options) {
  // The single flavour is fixed here, so a failure is only returned and never sent to the sink.
  const Run run{sink, item, Flavour::Single};
  auto client = download_client(options);
  if (!client.ok()) return client.take_error();
  fs::StagedFile staged;
  // The returned file name is dropped; `staged` is filled in only once the zip check has passed,
  // and an error returns before it is used.
  HFM_TRY_STATUS(run_download(run, client.value(), data_dir, options, options.stop, &staged));
  return staged;
}

Result<std::string> download_mod_archive(const ProgressSink& sink, const stdfs::path& data_dir,
                                         const BatchDownloadItem& item, Flavour flavour,
                                         const DownloadOptions& options) {
  auto client = download_client(options);
  // No run exists yet when the client cannot be built, so a temporary one reports the failure.
  // Later failures are reported by the call below and must not be reported again here.
  if (!client.ok()) return Run{sink, item, flavour}.fail(client.take_error());
  return download_mod_archive_with(client.value(), sink, data_dir, item, flavour, options);
}

}  // namespace hfm::downloader
