#pragma once
// Zip archive writer: stored and deflate entries, streamed into a byte sink, with the
// local header patched once an entry is complete (no data descriptors). ZIP64 records
// are written only where a size, an offset or the entry count needs them.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/core/result.hpp"
#include "foundation/zip/format.hpp"
#include "foundation/zip/io.hpp"

namespace hfm::zip {

struct EntryOptions {
  std::uint16_t method = kMethodDeflate;  // kMethodStored or kMethodDeflate
  int level = -1;                         // zlib level; -1 is zlib's default (6)
  DosDateTime modified{0, (1 << 5) | 1};  // 1980-01-01 00:00 unless set
  std::uint16_t version_made_by = 20;     // host MS-DOS: no permissions written
  std::uint32_t external_attributes = 0;
  bool utf8 = true;         // set flag bit 11; false stores the name bytes as CP437
  bool large_file = false;  // reserve ZIP64 sizes in the local header (required past 4 GiB)
  std::string_view extra;   // extra field bytes for both headers (ZIP64 is added by the writer)
};

class Writer {
 public:
  explicit Writer(ByteSink& sink) : sink_(sink) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer();

  // Starts an entry, ending the previous one.
  Status start_entry(std::string_view name, const EntryOptions& options = {});
  Status write(std::span<const std::uint8_t> bytes);
  Status write(std::string_view bytes) {
    return write(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  }
  // One whole entry.
  Status add_entry(std::string_view name, std::string_view bytes, const EntryOptions& options = {});
  // An entry whose payload is already compressed by `method`; no compression happens.
  Status add_raw_entry(std::string_view name, std::uint16_t method, std::span<const std::uint8_t> payload,
                       std::uint32_t crc32, std::uint64_t uncompressed_size, const EntryOptions& options = {},
                       std::uint16_t flags = 0);
  // Ends the last entry and writes the central directory and end records.
  Status finish(std::string_view comment = {});

  std::size_t entry_count() const { return records_.size(); }

 private:
  struct Record {
    std::string name;
    std::string extra;
    std::uint16_t version_made_by = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    DosDateTime modified;
    std::uint32_t external_attributes = 0;
    std::uint32_t crc32 = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    std::uint64_t offset = 0;
    bool large_file = false;
  };
  struct Deflater;

  Status write_local_header(const Record& r);
  Status end_entry();
  Status fail(Error e);
  Status sink_write(std::span<const std::uint8_t> bytes);

  ByteSink& sink_;
  std::vector<Record> records_;
  bool open_ = false;
  bool finished_ = false;
  std::optional<std::string> failure_;
  Deflater* deflater_ = nullptr;  // owned; present while a deflate entry is open
};

}  // namespace hfm::zip
