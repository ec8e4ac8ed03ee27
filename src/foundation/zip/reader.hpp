#pragma once
// Zip archive reader over the central directory of a random-access source. Opening
// reads the end records and the directory only; entries are read on demand through a
// bounded, checksum-verifying decompressing stream.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/core/result.hpp"
#include "foundation/zip/format.hpp"
#include "foundation/zip/io.hpp"

namespace hfm::zip {

// One central-directory entry, with ZIP64 values already applied.
struct Entry {
  std::size_t index = 0;  // position in the central directory
  std::string name;       // UTF-8 (flag bit 11 or the Unicode path field), else decoded from CP437
  std::string raw_name;   // the name bytes as stored
  std::uint16_t version_made_by = 0;
  std::uint16_t version_needed = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint16_t dos_time = 0;
  std::uint16_t dos_date = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t local_header_offset = 0;
  std::uint16_t internal_attributes = 0;
  std::uint32_t external_attributes = 0;

  // The host system: upper byte of "version made by" (kHostUnix, kHostDos, ...).
  std::uint8_t host() const { return static_cast<std::uint8_t>(version_made_by >> 8); }
  // The upper 16 bits of the external attributes, as stored whatever the host.
  std::uint32_t attributes_high() const { return external_attributes >> 16; }
  // The Unix mode: the upper 16 bits of the external attributes of an entry made on a
  // Unix host; none for other hosts and for entries without attributes.
  std::optional<std::uint32_t> unix_mode() const;
  bool is_encrypted() const { return (flags & kFlagEncrypted) != 0; }
  bool name_is_utf8() const { return (flags & kFlagUtf8) != 0; }
};

// File-type tests on a Unix mode (the mask 0xF000).
inline bool mode_is_symlink(std::uint32_t mode) { return (mode & kUnixTypeMask) == kUnixSymlink; }
inline bool mode_is_directory(std::uint32_t mode) { return (mode & kUnixTypeMask) == kUnixDirectory; }

class Decoder;

// Streams one entry's decompressed bytes. It never yields more than the directory's
// uncompressed size (a longer stream fails), and verifies size and CRC-32 at the end.
class EntryReader {
 public:
  EntryReader(EntryReader&&) noexcept;
  EntryReader& operator=(EntryReader&&) noexcept;
  ~EntryReader();

  // Fills up to `n` bytes; 0 once the entry has ended and passed its checks.
  // A failure is final: later calls repeat it.
  Result<std::size_t> read(void* buf, std::size_t n);
  const Entry& entry() const { return entry_; }

 private:
  friend class Archive;
  EntryReader(std::shared_ptr<ByteSource> source, Entry entry, std::uint64_t data_offset,
              std::unique_ptr<Decoder> decoder);
  Status fill_input();

  std::shared_ptr<ByteSource> source_;
  Entry entry_;
  std::uint64_t next_in_ = 0;       // offset of the next compressed byte to fetch
  std::uint64_t in_remaining_ = 0;  // compressed bytes not yet fetched
  std::vector<std::uint8_t> in_;
  std::size_t in_pos_ = 0;
  std::unique_ptr<Decoder> decoder_;
  std::uint64_t produced_ = 0;
  std::uint32_t crc_ = 0;
  bool done_ = false;
  std::optional<std::string> failure_;
};

class Archive {
 public:
  // Reads the end record (and the ZIP64 records) and the central directory.
  static Result<Archive> open(std::shared_ptr<ByteSource> source);
  static Result<Archive> open_file(const std::filesystem::path& path);
  // Copies nothing: `bytes` must outlive the archive and its readers.
  static Result<Archive> open_memory(std::span<const std::uint8_t> bytes);
  static Result<Archive> open_memory(std::string bytes);

  std::size_t size() const { return entries_.size(); }
  const std::vector<Entry>& entries() const { return entries_; }
  const Entry& entry(std::size_t index) const { return entries_.at(index); }
  // Exact, case-sensitive lookup; of duplicate names the first in directory order.
  const Entry* find(std::string_view name) const;
  const std::string& comment() const { return comment_; }
  ByteSource& source() const { return *source_; }

  // Checks the entry can be read (not encrypted, known method, local header within the
  // archive) and returns its stream.
  Result<EntryReader> open_entry(const Entry& entry) const;
  Result<EntryReader> open_entry(std::size_t index) const { return open_entry(entries_.at(index)); }

 private:
  std::shared_ptr<ByteSource> source_;
  std::vector<Entry> entries_;
  std::unordered_map<std::string, std::size_t> by_name_;
  std::string comment_;
};

// Bounded reads of an open entry: at most limit + 1 bytes are decompressed.
// Errors: "Failed to read {label}: {cause}", "{label} exceeds maximum allowed size ({limit} bytes)".
Result<std::string> read_zip_entry_limited(EntryReader& entry, std::uint64_t limit, std::string_view label);
// The same rule for an entry of an archive held in memory.
inline Result<std::string> read_pack_entry_limited(EntryReader& entry, std::uint64_t limit,
                                                   std::string_view label) {
  return read_zip_entry_limited(entry, limit, label);
}

// Decodes CP437 bytes (the zip default for names without the UTF-8 flag) to UTF-8.
std::string cp437_to_utf8(std::string_view bytes);

}  // namespace hfm::zip
