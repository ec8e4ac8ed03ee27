/*
 * Implements file and memory backends for reading and writing archive bytes at explicit offsets.
 * Reads enter through ByteSource::read_at, which checks the range and counts traffic around the
 * backend's do_read. Sinks append with write and patch earlier bytes with write_at, which refuses
 * to go beyond what was written. The file classes own their descriptor and use positioned calls,
 * so the kernel's file offset plays no part.
 */
#include "foundation/zip/io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace hfm::zip {

namespace {

Error system_error(int code) { return err(std::strerror(code)); }

// pwrite may accept fewer bytes than asked, so pointer, count and offset advance together until
// nothing is left; a call interrupted by a signal is repeated.
Status pwrite_all(int fd, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  const std::uint8_t* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::pwrite(fd, p, left, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_error(errno);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

}  // namespace

Status ByteSource::read_at(std::uint64_t offset, void* buf, std::size_t n) {
  // Comparing n with the remaining size avoids offset + n, which could wrap and pass the test.
  if (offset > size() || size() - offset < n)
    return err("Invalid zip archive: read past the end of the archive");
  // An empty read succeeds without reaching the backend or the counters, even at offset == size().
  if (n == 0) return {};
  HFM_TRY_STATUS(do_read(offset, buf, n));
  bytes_ += n;
  calls_ += 1;
  return {};
}

Result<std::shared_ptr<FileSource>> FileSource::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return system_error(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // close may overwrite errno, so the fstat error is saved first.
    const int e = errno;
    ::close(fd);
    return system_error(e);
  }
  // A directory can be opened read-only, and st_size gives a readable length only for a regular
  // file, so other types are refused here.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return system_error(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  }
  return std::shared_ptr<FileSource>(new FileSource(fd, static_cast<std::uint64_t>(st.st_size)));
}

FileSource::~FileSource() { ::close(fd_); }

Status FileSource::do_read(std::uint64_t offset, void* buf, std::size_t n) {
  auto* p = static_cast<std::uint8_t*>(buf);
  while (n > 0) {
    const ssize_t got = ::pread(fd_, p, n, static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      return system_error(errno);
    }
    // pread returns 0 at end of file, which happens if the file shrank after its size was taken at
    // open; without this return the loop would not end.
    if (got == 0) return err("Invalid zip archive: file is shorter than expected");
    p += got;
    n -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return {};
}

Status MemorySource::do_read(std::uint64_t offset, void* buf, std::size_t n) {
  std::memcpy(buf, view_.data() + offset, n);
  return {};
}

Status MemorySink::write(std::span<const std::uint8_t> bytes) {
  data_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return {};
}

Status MemorySink::write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (offset > data_.size() || data_.size() - offset < bytes.size())
    return err("write outside the written data");
  std::memcpy(data_.data() + offset, bytes.data(), bytes.size());
  return {};
}

Result<std::unique_ptr<FileSink>> FileSink::create(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return system_error(errno);
  return std::unique_ptr<FileSink>(new FileSink(fd));
}

FileSink::~FileSink() {
  if (fd_ >= 0) ::close(fd_);
}

Status FileSink::write(std::span<const std::uint8_t> bytes) {
  if (fd_ < 0) return err("file is closed");
  // position_ moves only after the append, and write_at leaves it alone, so patching a header does
  // not disturb where the next append goes.
  HFM_TRY_STATUS(pwrite_all(fd_, position_, bytes));
  position_ += bytes.size();
  return {};
}

Status FileSink::write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (fd_ < 0) return err("file is closed");
  if (offset > position_ || position_ - offset < bytes.size()) return err("write outside the written data");
  return pwrite_all(fd_, offset, bytes);
}

Status FileSink::close() {
  if (fd_ < 0) return {};
  const int fd = fd_;
  // Cleared before the call, so a failed close is not repeated by the destructor and a second
  // close() returns success.
  fd_ = -1;
  if (::close(fd) != 0) return system_error(errno);
  return {};
}

}  // namespace hfm::zip
