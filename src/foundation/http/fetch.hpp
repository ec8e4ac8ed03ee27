#pragma once
// One response streamed into a file: a hidden temporary file beside the target, the
// running size limit, progress per written piece, an optional SHA-256 over the bytes,
// the caller's stop request, and placement by rename (or the temporary file handed
// back for the caller to check and place). The body is received on the calling thread
// and written on a writer thread of its own, at most 4 MiB of it in between; when that
// is full, receiving waits (and so does the transfer).
//
//   http::FetchToFile f;
//   f.url = url; f.target = folder / "name.zip"; f.max_bytes = limit;
//   f.messages.too_large = limits::exceeds_message("Update executable", limit);
//   f.expected_sha256 = digest; f.stop = token;
//   auto fetched = http::fetch_to_file(client, f);   // placed at f.target on success
//
// Every failure leaves the target folder as it was: the temporary file is removed.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "foundation/core/result.hpp"
#include "foundation/http/client.hpp"

namespace hfm::http {

// The caller's words for each way a fetch fails. Prefixes are followed by the cause.
struct FetchMessages {
  std::string request_failed = "Download request failed: ";  // the client's send error
  std::string bad_status = "Download failed with HTTP ";     // "404 Not Found"; any non-2xx
  std::string too_large;           // whole message; empty: "Download exceeds maximum allowed size ({} bytes)"
  std::string declared_too_large;  // a declared length over the limit; empty: too_large
  std::string read_failed = "Error reading download stream: ";  // a body read error
  std::string create_failed = "Failed to create temp file: ";
  std::string write_failed = "Failed to write to temp file: ";
  std::string flush_failed = "Failed to flush downloaded file: ";
  std::string place_failed = "Failed to finalize downloaded file: ";  // the rename
  std::string digest_mismatch = "Downloaded file does not match its SHA-256 checksum";
  std::string stopped = "Download stopped";
};

// The temporary file of a fetch. Move-only; removes the file it created when dropped,
// unless placed or released.
class TempFile {
 public:
  TempFile() = default;
  explicit TempFile(std::filesystem::path path) : path_(std::move(path)) {}
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  const std::filesystem::path& path() const { return path_; }
  bool empty() const { return path_.empty(); }

  // Creates the file exclusively (never an existing one). Failure: `prefix` + cause.
  Status create(std::string_view prefix);
  // Writes all of `bytes`, starting the write-back of each full 8 MiB window so the
  // final sync finds little left. Failure: `prefix` + cause.
  Status write_all(std::string_view bytes, std::string_view prefix);
  // fsync and close. Failure: `prefix` + cause.
  Status sync_and_close(std::string_view prefix);
  // Renames the file onto `target` (same folder, atomic). Failure: `prefix` + cause;
  // the file is then still owned.
  Status place(const std::filesystem::path& target, std::string_view prefix);
  // Forgets the file without removing it.
  void release();

 private:
  void close();
  std::filesystem::path path_;
  int fd_ = -1;
  bool created_ = false;  // only a file this object created is ever removed
  std::uint64_t written_ = 0;
  std::uint64_t flushed_ = 0;
};

struct FetchToFile {
  url::Url url;
  HeaderList headers;
  // Where the file goes. Its folder must exist; the temporary file is made there.
  std::filesystem::path target;
  std::uint64_t max_bytes = 0;
  // Largest piece written at once (and reported); a longer chunk is split.
  std::size_t piece_size = 64 * 1024;
  // Called after each written piece with the bytes written so far and the declared
  // length; on the writer thread, one call at a time, in the body's order, every one
  // returned before fetch_to_file does.
  std::function<void(std::uint64_t written, std::optional<std::uint64_t> total)> on_progress;
  // Hash the bytes as they are written; implied by expected_sha256.
  bool compute_sha256 = false;
  // 64 hexadecimal digits (any case): a file with another digest is never placed.
  std::optional<std::string> expected_sha256;
  std::stop_token stop;
  // false: the synced temporary file is handed back in FetchedFile::temp, unplaced.
  bool place = true;
  FetchMessages messages;
};

struct FetchedFile {
  std::uint64_t size = 0;
  std::optional<std::uint64_t> declared_size;  // the answer's Content-Length
  std::optional<std::string> sha256;           // lower-case hex, when hashed
  TempFile temp;                               // the unplaced file (place = false)
};

// ".{filename}.{pid}.{16 hex digits}.part"; fails only when no random bytes are to be had.
Result<std::string> temporary_file_name(std::string_view filename);

// GETs `request.url` with `client` into `request.target`. In order: the request (any
// non-2xx answer fails), the declared length against max_bytes, the temporary file, the
// body piece by piece (the piece that would take the count past max_bytes is never
// written), sync, the digest check, then placement. A receiving failure (the limit, a
// read error) is returned once the pieces before it are written and reported; a write
// failure ends the transfer at once. A stop request fails the fetch with
// messages.stopped wherever it is.
Result<FetchedFile> fetch_to_file(const HttpClient& client, const FetchToFile& request);

}  // namespace hfm::http
