#pragma once
// Random-access byte sources for the reader and byte sinks for the writer.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "foundation/core/result.hpp"

namespace hfm::zip {

// Counters of what a source has delivered, for benchmarks and tests of read economy.
struct ReadStats {
  std::uint64_t bytes = 0;
  std::uint64_t calls = 0;
};

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t size() const = 0;
  // Reads exactly `n` bytes at `offset`; fails when the range is not wholly inside the source.
  Status read_at(std::uint64_t offset, void* buf, std::size_t n);
  ReadStats stats() const { return {bytes_.load(), calls_.load()}; }
  void reset_stats() {
    bytes_ = 0;
    calls_ = 0;
  }

 protected:
  // Called with a range already checked against size().
  virtual Status do_read(std::uint64_t offset, void* buf, std::size_t n) = 0;

 private:
  std::atomic<std::uint64_t> bytes_{0};
  std::atomic<std::uint64_t> calls_{0};
};

// A source over a file, read with positioned reads (no shared file position).
class FileSource final : public ByteSource {
 public:
  // Fails with the system's error text.
  static Result<std::shared_ptr<FileSource>> open(const std::filesystem::path& path);
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  std::uint64_t size() const override { return size_; }

 private:
  FileSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  Status do_read(std::uint64_t offset, void* buf, std::size_t n) override;
  int fd_;
  std::uint64_t size_;
};

// A source over bytes in memory: owned, or a view whose bytes the caller keeps alive.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string bytes) : owned_(std::move(bytes)), view_(as_view(owned_)) {}
  static std::shared_ptr<MemorySource> view(std::span<const std::uint8_t> bytes) {
    return std::shared_ptr<MemorySource>(new MemorySource(bytes));
  }
  MemorySource(const MemorySource&) = delete;
  MemorySource& operator=(const MemorySource&) = delete;
  std::uint64_t size() const override { return view_.size(); }

 private:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : view_(bytes) {}
  static std::span<const std::uint8_t> as_view(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
  }
  Status do_read(std::uint64_t offset, void* buf, std::size_t n) override;
  std::string owned_;
  std::span<const std::uint8_t> view_;
};

// Where the writer puts an archive. write_at patches bytes already written (the sizes
// and checksum of a local header once its entry is complete).
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual Status write(std::span<const std::uint8_t> bytes) = 0;
  virtual Status write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) = 0;
  virtual std::uint64_t position() const = 0;
};

class MemorySink final : public ByteSink {
 public:
  Status write(std::span<const std::uint8_t> bytes) override;
  Status write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;
  std::uint64_t position() const override { return data_.size(); }
  const std::string& data() const { return data_; }
  std::string take() { return std::move(data_); }

 private:
  std::string data_;
};

class FileSink final : public ByteSink {
 public:
  // Creates the file, replacing an existing one; fails with the system's error text.
  static Result<std::unique_ptr<FileSink>> create(const std::filesystem::path& path);
  ~FileSink() override;
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;
  Status write(std::span<const std::uint8_t> bytes) override;
  Status write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;
  std::uint64_t position() const override { return position_; }
  // Closes the file, reporting a failed close; the destructor closes silently.
  Status close();

 private:
  explicit FileSink(int fd) : fd_(fd) {}
  int fd_;
  std::uint64_t position_ = 0;
};

}  // namespace hfm::zip
