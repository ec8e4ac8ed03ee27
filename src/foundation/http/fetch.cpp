#include "foundation/http/fetch.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <system_error>

#include "foundation/codec/random.hpp"
#include "foundation/codec/sha256.hpp"
#include "foundation/core/limits.hpp"
#include "foundation/fs/error_text.hpp"

namespace hfm::http {

namespace stdfs = std::filesystem;

namespace {

constexpr std::uint64_t kWritebackWindow = 8ull * 1024 * 1024;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

std::string with_cause(std::string_view prefix, std::string_view cause) {
  std::string m(prefix);
  m += cause;
  return m;
}

char lower_hex(char c) { return (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_digest(std::string_view expected, std::string_view actual) {
  if (expected.size() != actual.size()) return false;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (lower_hex(expected[i]) != actual[i]) return false;
  }
  return true;
}

}  // namespace

TempFile::TempFile(TempFile&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      created_(std::exchange(other.created_, false)),
      written_(other.written_),
      flushed_(other.flushed_) {
  other.path_.clear();
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    TempFile dropped(std::move(*this));
    path_ = std::move(other.path_);
    other.path_.clear();
    fd_ = std::exchange(other.fd_, -1);
    created_ = std::exchange(other.created_, false);
    written_ = other.written_;
    flushed_ = other.flushed_;
  }
  return *this;
}

TempFile::~TempFile() {
  close();
  if (created_) {
    std::error_code ec;
    stdfs::remove(path_, ec);
  }
}

Status TempFile::create(std::string_view prefix) {
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd_ < 0) return err(with_cause(prefix, fs::errno_text(errno)));
  created_ = true;
  return {};
}

Status TempFile::write_all(std::string_view bytes, std::string_view prefix) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(with_cause(prefix, fs::errno_text(errno)));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
    written_ += static_cast<std::uint64_t>(n);
  }
#ifdef __linux__
  // Each full window goes to disk while the download goes on, and the one before it is
  // waited for, so dirty pages never pile up behind a fast network.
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
  return {};
}

Status TempFile::sync_and_close(std::string_view prefix) {
  if (::fsync(fd_) != 0) return err(with_cause(prefix, fs::errno_text(errno)));
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return err(with_cause(prefix, fs::errno_text(errno)));
  return {};
}

Status TempFile::place(const stdfs::path& target, std::string_view prefix) {
  close();
  std::error_code ec;
  stdfs::rename(path_, target, ec);
  if (ec) return err(with_cause(prefix, fs::error_text(ec)));
  release();
  return {};
}

void TempFile::release() {
  close();
  created_ = false;
  path_.clear();
}

void TempFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<std::string> temporary_file_name(std::string_view filename) {
  HFM_TRY(std::string digits, codec::random_hex(8));
  return "." + std::string(filename) + "." + std::to_string(::getpid()) + "." + digits + ".part";
}

Result<FetchedFile> fetch_to_file(const HttpClient& client, const FetchToFile& request) {
  const FetchMessages& m = request.messages;
  const std::string too_large =
      m.too_large.empty() ? limits::exceeds_message("Download", request.max_bytes) : m.too_large;
  auto stopped = [&] { return request.stop.stop_requested(); };

  HFM_TRY(std::string temp_name, temporary_file_name(request.target.filename().string()));
  TempFile temp(request.target.parent_path() / temp_name);

  auto sent = client.send(Request{Method::Get, request.url, request.headers, request.stop});
  if (stopped()) return err(m.stopped);
  if (!sent.ok()) return err(with_cause(m.request_failed, sent.error()));
  Response response = std::move(sent).value();
  if (response.status() < 200 || response.status() > 299) {
    return err(with_cause(m.bad_status, response.status_text()));
  }
  FetchedFile out;
  out.declared_size = response.content_length();
  if (out.declared_size && *out.declared_size > request.max_bytes)
    return err(m.declared_too_large.empty() ? too_large : m.declared_too_large);

  HFM_TRY_STATUS(temp.create(m.create_failed));
  std::optional<codec::Sha256> digest;
  if (request.compute_sha256 || request.expected_sha256) digest.emplace();
  const std::size_t piece_size = request.piece_size == 0 ? std::size_t{64 * 1024} : request.piece_size;
  for (;;) {
    auto chunk = response.next_chunk();
    if (stopped()) return err(m.stopped);
    if (!chunk.ok()) return err(with_cause(m.read_failed, chunk.error()));
    if (!chunk.value()) break;
    std::string_view rest = *chunk.value();
    while (!rest.empty()) {
      const std::string_view piece = rest.substr(0, piece_size);
      rest.remove_prefix(piece.size());
      out.size = saturating_add(out.size, piece.size());
      if (out.size > request.max_bytes) return err(too_large);
      HFM_TRY_STATUS(temp.write_all(piece, m.write_failed));
      if (digest) digest->update(piece);
      if (request.on_progress) request.on_progress(out.size, out.declared_size);
    }
  }
  HFM_TRY_STATUS(temp.sync_and_close(m.flush_failed));
  if (digest) {
    out.sha256 = digest->finish_hex();
    if (request.expected_sha256 && !same_digest(*request.expected_sha256, *out.sha256)) {
      return err(m.digest_mismatch);
    }
  }
  if (request.place) {
    HFM_TRY_STATUS(temp.place(request.target, m.place_failed));
  } else {
    out.temp = std::move(temp);
  }
  return out;
}

}  // namespace hfm::http
