#pragma once
// Zip record layouts (PKWARE APPNOTE), shared by the archive reader, the writer and
// code that inspects zip structures fetched piecewise (byte ranges). Every parser
// works on a byte buffer and never reads outside it; all values are little-endian.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace hfm::zip {

using ByteView = std::span<const std::uint8_t>;

inline constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
inline constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
inline constexpr std::uint32_t kEndRecordSignature = 0x06054b50;
inline constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
inline constexpr std::uint32_t kZip64EndRecordSignature = 0x06064b50;

inline constexpr std::size_t kLocalHeaderSize = 30;
inline constexpr std::size_t kCentralHeaderSize = 46;
inline constexpr std::size_t kEndRecordSize = 22;
inline constexpr std::size_t kZip64LocatorSize = 20;
inline constexpr std::size_t kZip64EndRecordSize = 56;
inline constexpr std::size_t kMaxCommentSize = 65535;
// The end record lies within this many bytes of the archive's end.
inline constexpr std::size_t kEndSearchWindow = kEndRecordSize + kMaxCommentSize;

inline constexpr std::uint16_t kZip64ExtraId = 0x0001;
inline constexpr std::uint16_t kUnicodePathExtraId = 0x7075;

inline constexpr std::uint32_t k32Saturated = 0xFFFFFFFF;
inline constexpr std::uint16_t k16Saturated = 0xFFFF;

// General-purpose flag bits.
inline constexpr std::uint16_t kFlagEncrypted = 0x0001;
inline constexpr std::uint16_t kFlagLzmaEndMarker = 0x0002;
inline constexpr std::uint16_t kFlagDataDescriptor = 0x0008;
inline constexpr std::uint16_t kFlagStrongEncryption = 0x0040;
inline constexpr std::uint16_t kFlagUtf8 = 0x0800;

inline constexpr std::uint16_t kMethodStored = 0;
inline constexpr std::uint16_t kMethodDeflate = 8;
inline constexpr std::uint16_t kMethodBzip2 = 12;
inline constexpr std::uint16_t kMethodLzma = 14;
inline constexpr std::uint16_t kMethodZstd = 93;
inline constexpr std::uint16_t kMethodXz = 95;

// Host systems (upper byte of "version made by").
inline constexpr std::uint8_t kHostDos = 0;
inline constexpr std::uint8_t kHostUnix = 3;
inline constexpr std::uint8_t kHostNtfs = 10;

// Unix file-type bits of the mode held in the upper 16 bits of the external attributes.
inline constexpr std::uint32_t kUnixTypeMask = 0xF000;
inline constexpr std::uint32_t kUnixSymlink = 0xA000;
inline constexpr std::uint32_t kUnixDirectory = 0x4000;
inline constexpr std::uint32_t kUnixRegular = 0x8000;
// MS-DOS directory attribute (low byte of the external attributes).
inline constexpr std::uint32_t kDosDirectory = 0x10;

inline std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t le64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(le32(p)) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}
inline void put_le16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put_le32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void put_le64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Unsigned addition that reports overflow instead of wrapping.
inline bool checked_add(std::uint64_t a, std::uint64_t b, std::uint64_t& out) {
  if (a > UINT64_MAX - b) return false;
  out = a + b;
  return true;
}

struct EndRecord {
  std::size_t position = 0;  // offset of the signature within the searched buffer
  std::uint16_t this_disk = 0;
  std::uint16_t cd_disk = 0;
  std::uint16_t entries_this_disk = 0;
  std::uint16_t entries_total = 0;
  std::uint32_t cd_size = 0;
  std::uint32_t cd_offset = 0;
  std::uint16_t comment_length = 0;
};

enum class EndSearch {
  exact,           // the comment must reach exactly to the buffer's end
  allow_trailing,  // bytes after the comment are tolerated
};

// Searches backwards for the end-of-central-directory record. With allow_trailing the
// exact form is still preferred, so a signature inside a comment cannot win.
std::optional<EndRecord> find_end_record(ByteView buffer, EndSearch mode = EndSearch::exact);

struct Zip64Locator {
  std::uint32_t end_record_disk = 0;
  std::uint64_t end_record_offset = 0;
  std::uint32_t total_disks = 0;
};
// Parses the locator that starts at `pos`; none when it does not fit or the signature differs.
std::optional<Zip64Locator> parse_zip64_locator(ByteView buffer, std::size_t pos);

struct Zip64EndRecord {
  std::uint64_t record_size = 0;  // as stored: the size of the rest of the record
  std::uint16_t version_made_by = 0;
  std::uint16_t version_needed = 0;
  std::uint32_t this_disk = 0;
  std::uint32_t cd_disk = 0;
  std::uint64_t entries_this_disk = 0;
  std::uint64_t entries_total = 0;
  std::uint64_t cd_size = 0;
  std::uint64_t cd_offset = 0;
};
// Parses the ZIP64 end record at the start of `buffer`.
std::optional<Zip64EndRecord> parse_zip64_end_record(ByteView buffer);

struct CentralRecord {
  std::uint16_t version_made_by = 0;
  std::uint16_t version_needed = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint16_t dos_time = 0;
  std::uint16_t dos_date = 0;
  std::uint32_t crc32 = 0;
  std::uint32_t compressed_size = 0;  // 32-bit fields as stored; see parse_zip64_extra
  std::uint32_t uncompressed_size = 0;
  std::uint16_t disk_start = 0;
  std::uint16_t internal_attributes = 0;
  std::uint32_t external_attributes = 0;
  std::uint32_t local_header_offset = 0;
  ByteView name;
  ByteView extra;
  ByteView comment;
  std::size_t record_size = 0;  // 46 + name + extra + comment
};
// Parses the central-directory record at `pos`; none when it is truncated or the
// signature differs.
std::optional<CentralRecord> parse_central_record(ByteView buffer, std::size_t pos);

// The data of the first extra-field record with `id`. The walk ends at a record that
// does not fit in the field.
std::optional<ByteView> find_extra_record(ByteView extra, std::uint16_t id);

struct Zip64Extra {
  std::optional<std::uint64_t> uncompressed_size;
  std::optional<std::uint64_t> compressed_size;
  std::optional<std::uint64_t> local_header_offset;
  std::optional<std::uint32_t> disk_start;
};
// Reads the ZIP64 extended-information record (id 1) of an extra field. Its values
// appear in a fixed order, each only when the caller says that its 32-bit (or 16-bit)
// field is saturated; a value that does not fit in the record's data stays empty.
Zip64Extra parse_zip64_extra(ByteView extra, bool want_uncompressed, bool want_compressed, bool want_offset,
                             bool want_disk = false);

// A central record's sizes and local header offset in 64 bits: each saturated 32-bit
// field takes its value from the ZIP64 record when that carries it, else stays saturated.
struct EntryExtent {
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t local_header_offset = 0;
};
EntryExtent entry_extent(const CentralRecord& record);

struct LocalHeader {
  std::uint16_t version_needed = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint16_t dos_time = 0;
  std::uint16_t dos_date = 0;
  std::uint32_t crc32 = 0;
  std::uint32_t compressed_size = 0;
  std::uint32_t uncompressed_size = 0;
  std::uint16_t name_length = 0;
  std::uint16_t extra_length = 0;
  // Bytes from the header's start to its payload.
  std::uint64_t header_size() const { return kLocalHeaderSize + std::uint64_t{name_length} + extra_length; }
};
// Parses the fixed part of a local file header at the start of `buffer`.
std::optional<LocalHeader> parse_local_header(ByteView buffer);

struct DosDateTime {
  std::uint16_t time = 0;
  std::uint16_t date = 0;
};
// Seconds since 1970-01-01 UTC to the zip date and time fields (two-second resolution),
// clamped to the representable years 1980 to 2107.
DosDateTime dos_datetime_from_unix(std::int64_t seconds);
// The reverse, for entries read back; the fields are taken as UTC.
std::int64_t unix_from_dos_datetime(DosDateTime dt);

}  // namespace hfm::zip
