#include "foundation/http/fetch.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <system_error>
#include <vector>

#include "foundation/codec/random.hpp"
#include "foundation/codec/sha256.hpp"
#include "foundation/core/ascii.hpp"
#include "foundation/core/limits.hpp"
#include "foundation/fs/error_text.hpp"
#include "foundation/task/task.hpp"

namespace hfm::http {

namespace stdfs = std::filesystem;

namespace {

constexpr std::uint64_t kWritebackWindow = 8ull * 1024 * 1024;
// Received bytes (buffer capacity) on their way to the writer thread at most.
constexpr std::size_t kHandOffBytes = 4 * 1024 * 1024;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

std::string with_cause(std::string_view prefix, std::string_view cause) {
  std::string m(prefix);
  m += cause;
  return m;
}

// Writes the pieces handed to it on a thread of its own, in order: each one is written,
// hashed and reported before the next. The fetching thread waits only while
// kHandOffBytes are on their way. Buffers of written pieces are used again.
class PieceWriter {
 public:
  // A failed write stops `transfer`, so that a receiving side waiting on the network
  // learns of it at once.
  PieceWriter(TempFile& temp, const FetchToFile& request, std::optional<codec::Sha256>& digest,
              std::optional<std::uint64_t> declared, std::stop_source transfer)
      : temp_(temp),
        request_(request),
        digest_(digest),
        declared_(declared),
        transfer_(std::move(transfer)) {}
  PieceWriter(const PieceWriter&) = delete;
  PieceWriter& operator=(const PieceWriter&) = delete;
  ~PieceWriter() { (void)finish(); }

  // A writer that cannot be started fails the fetch like a write.
  Status start() {
    auto started = task::start_task("download writer", [this](std::stop_token) { run(); });
    if (!started.ok()) return err(with_cause(request_.messages.write_failed, started.error()));
    thread_ = std::move(started).value();
    return {};
  }

  // Queues `piece`, waiting while the hand-off is full, and leaves a spare buffer (or
  // an empty string) in its place. False: the writer has ended early (failed or
  // stopped), or a stop was requested; finish() tells which.
  bool push(std::string& piece) {
    std::unique_lock lock(mu_);
    const std::size_t cost = piece.capacity();
    space_.wait(lock, request_.stop, [&] { return ended_ || held_ == 0 || held_ + cost <= kHandOffBytes; });
    if (ended_ || request_.stop.stop_requested()) return false;
    held_ += cost;
    pieces_.push_back(std::move(piece));
    piece.clear();
    if (!spare_.empty()) {
      piece = std::move(spare_.back());
      spare_.pop_back();
    }
    lock.unlock();
    ready_.notify_one();
    return true;
  }

  // No more pieces: waits until each queued one is written or the writer ended early.
  // Failure: the write's error, or messages.stopped when a stop ended the writer first.
  Status finish() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    ready_.notify_one();
    thread_.join();
    std::lock_guard lock(mu_);
    if (failure_) return err(*failure_);
    if (stopped_) return err(request_.messages.stopped);
    return {};
  }

 private:
  void run() {
    std::string piece;
    while (take(piece)) {
      if (Status st = temp_.write_all(piece, request_.messages.write_failed); !st.ok()) {
        end(st.take_error().message);
        return;
      }
      if (digest_) digest_->update(piece);
      written_ += piece.size();
      if (request_.on_progress) request_.on_progress(written_, declared_);
      std::lock_guard lock(mu_);
      held_ -= piece.capacity();
      spare_.push_back(std::move(piece));
      space_.notify_one();
    }
  }

  // The next piece; false once closed and drained, or on a stop request.
  bool take(std::string& piece) {
    std::unique_lock lock(mu_);
    ready_.wait(lock, request_.stop, [&] { return closed_ || !pieces_.empty(); });
    if (request_.stop.stop_requested()) {
      ended_ = stopped_ = true;
      space_.notify_one();
      return false;
    }
    if (pieces_.empty()) return false;
    piece = std::move(pieces_.front());
    pieces_.pop_front();
    return true;
  }

  void end(std::string failure) {
    {
      std::lock_guard lock(mu_);
      failure_ = std::move(failure);
      ended_ = true;
      space_.notify_one();
    }
    transfer_.request_stop();
  }

  TempFile& temp_;
  const FetchToFile& request_;
  std::optional<codec::Sha256>& digest_;
  const std::optional<std::uint64_t> declared_;
  std::stop_source transfer_;
  std::uint64_t written_ = 0;  // the writer thread's own
  task::TaskHandle thread_;

  std::mutex mu_;                      // guards the fields below
  std::condition_variable_any ready_;  // a piece was queued, or closed
  std::condition_variable_any space_;  // room was made, or the writer ended
  std::deque<std::string> pieces_;
  std::vector<std::string> spare_;
  std::size_t held_ = 0;  // capacity of the queued buffers and the one being written
  bool closed_ = false;
  bool ended_ = false;  // the writer takes no more pieces
  bool stopped_ = false;
  std::optional<std::string> failure_;
};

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

  // The exchange ends on the caller's stop request or on a failed write.
  std::stop_source transfer;
  struct Forward {
    std::stop_source* to;
    void operator()() const { to->request_stop(); }
  };
  std::stop_callback<Forward> forward(request.stop, Forward{&transfer});
  auto sent = client.send(Request{Method::Get, request.url, request.headers, transfer.get_token()});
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
  {
    // Receiving goes on while earlier pieces are written. A failure on this side still
    // lets the pieces before it be written and reported; the writer's own failure comes
    // first, being earlier in the body.
    PieceWriter writer(temp, request, digest, out.declared_size, transfer);
    HFM_TRY_STATUS(writer.start());
    auto fail_after_written = [&](std::string message) -> Error {
      if (Status st = writer.finish(); !st.ok()) return st.take_error();
      return Error{std::move(message)};
    };
    // Counts a piece against the limit and hands it over; `piece` then holds a spare buffer.
    auto hand_over = [&](std::string& piece) -> Status {
      out.size = saturating_add(out.size, piece.size());
      if (out.size > request.max_bytes) return fail_after_written(too_large);
      if (writer.push(piece)) return {};
      Status st = writer.finish();
      return st.ok() ? err(m.stopped) : st;
    };
    std::string chunk, piece;
    for (;;) {
      auto more = response.take_chunk(chunk);
      if (stopped()) return err(m.stopped);
      if (!more.ok()) return fail_after_written(with_cause(m.read_failed, more.error()));
      if (!more.value()) break;
      if (chunk.size() <= piece_size) {
        HFM_TRY_STATUS(hand_over(chunk));
        continue;
      }
      for (std::string_view rest = chunk; !rest.empty();) {
        piece.assign(rest.substr(0, piece_size));
        rest.remove_prefix(piece.size());
        HFM_TRY_STATUS(hand_over(piece));
      }
    }
    HFM_TRY_STATUS(writer.finish());
  }
  HFM_TRY_STATUS(temp.sync_and_close(m.flush_failed));
  if (digest) {
    out.sha256 = digest->finish_hex();
    if (request.expected_sha256 && !ascii::iequals(*request.expected_sha256, *out.sha256)) {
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
