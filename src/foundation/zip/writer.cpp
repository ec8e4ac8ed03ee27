/*
 * Writes each entry as a local header followed by its data, remembers it as a Record, and at the
 * end writes the central directory from those records. CRC and sizes are unknown when the header
 * goes out, so end_entry patches them in afterwards; the sink must allow writes to earlier
 * positions. The order is start_entry, any number of writes, then finish, and starting an entry or
 * finishing closes the open one. Failures of the sink or compressor are kept in failure_ and
 * returned by later calls, while rejected arguments leave the writer usable.
 */
#include "foundation/zip/writer.hpp"

#include <zlib.h>

#include <algorithm>

namespace hfm::zip {

namespace {

constexpr std::uint16_t kVersionDefault = 20;
constexpr std::uint16_t kVersionZip64 = 45;
constexpr std::size_t kZip64LocalExtraSize = 20;  // id, length, two 64-bit sizes

using Bytes = std::vector<std::uint8_t>;

void append(Bytes& b, std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }
void append16(Bytes& b, std::uint16_t v) {
  std::uint8_t t[2];
  put_le16(t, v);
  b.insert(b.end(), t, t + 2);
}
void append32(Bytes& b, std::uint32_t v) {
  std::uint8_t t[4];
  put_le32(t, v);
  b.insert(b.end(), t, t + 4);
}
void append64(Bytes& b, std::uint64_t v) {
  std::uint8_t t[8];
  put_le64(t, v);
  b.insert(b.end(), t, t + 8);
}

// The saturated value itself counts as too large, because in a 32-bit field it means "look in the
// ZIP64 record".
std::uint32_t sat32(std::uint64_t v) {
  return v >= k32Saturated ? k32Saturated : static_cast<std::uint32_t>(v);
}

}  // namespace

// Lives on the heap and is never copied: zlib's internal state points back at its z_stream, so the
// stream must keep its address.
struct Writer::Deflater {
  z_stream z{};
  bool ok = false;
  explicit Deflater(int level) {
    // Negative window bits select raw deflate, without the zlib header and trailer, which is the
    // form zip stores.
    ok = deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~Deflater() {
    // deflateEnd is due only when initialization succeeded.
    if (ok) deflateEnd(&z);
  }
};

// Frees a compressor left by an unfinished entry. It does not call finish, so an archive dropped
// early has no central directory.
Writer::~Writer() { delete deflater_; }

// Makes an error permanent. Use it once output may be incomplete; plain err() is for refusals made
// before anything is written.
Status Writer::fail(Error e) {
  failure_ = e.message;
  return e;
}

Status Writer::sink_write(std::span<const std::uint8_t> bytes) {
  auto s = sink_.write(bytes);
  if (!s) return fail(s.take_error());
  return {};
}

// Runs before any data, so CRC and sizes are still zero here. The field order fixes the offsets
// patched later: flags at 6, method at 8, CRC at 14, then the two sizes.
Status Writer::write_local_header(const Record& r) {
  Bytes h;
  h.reserve(kLocalHeaderSize + r.name.size() + r.extra.size() + kZip64LocalExtraSize);
  append32(h, kLocalHeaderSignature);
  append16(h, r.large_file ? kVersionZip64 : kVersionDefault);
  append16(h, r.flags);
  append16(h, r.method);
  append16(h, r.modified.time);
  append16(h, r.modified.date);
  append32(h, r.crc32);
  append32(h, r.large_file ? k32Saturated : sat32(r.compressed_size));
  append32(h, r.large_file ? k32Saturated : sat32(r.uncompressed_size));
  append16(h, static_cast<std::uint16_t>(r.name.size()));
  append16(h, static_cast<std::uint16_t>(r.extra.size() + (r.large_file ? kZip64LocalExtraSize : 0)));
  append(h, r.name);
  // Comes before the caller's extra bytes so that end_entry can find the two sizes at a fixed
  // distance after the name.
  if (r.large_file) {
    append16(h, kZip64ExtraId);
    append16(h, 16);
    append64(h, r.uncompressed_size);
    append64(h, r.compressed_size);
  }
  append(h, r.extra);
  return sink_write(h);
}

Status Writer::start_entry(std::string_view name, const EntryOptions& options) {
  if (failure_) return err(*failure_);
  if (finished_) return err("the archive is already finished");
  // Comes before the argument checks, so a refused name or method has still closed the previous
  // entry, and a write after that reports that no entry has been started.
  HFM_TRY_STATUS(end_entry());
  if (name.size() > k16Saturated) return err("entry name is too long");
  if (name.find('\0') != std::string_view::npos) return err("entry name contains a NUL byte");
  // Leaves room for the 20-byte ZIP64 field whether or not large_file is set, so the caller's
  // extra may be at most 65,515 bytes.
  if (options.extra.size() + kZip64LocalExtraSize > k16Saturated) return err("entry extra field is too long");
  if (options.method != kMethodStored && options.method != kMethodDeflate)
    return err("compression method " + std::to_string(options.method) + " cannot be written");
  Record r;
  r.name = std::string(name);
  r.extra = std::string(options.extra);
  r.version_made_by = options.version_made_by;
  r.flags = options.utf8 ? kFlagUtf8 : 0;
  r.method = options.method;
  r.modified = options.modified;
  r.external_attributes = options.external_attributes;
  // Valid only after end_entry, which can still push out compressed bytes of the previous entry.
  r.offset = sink_.position();
  r.large_file = options.large_file;
  if (options.method == kMethodDeflate) {
    auto* d = new Deflater(options.level);
    if (!d->ok) {
      delete d;
      return err("Failed to start the compressor");
    }
    deflater_ = d;
  }
  HFM_TRY_STATUS(write_local_header(r));
  // Recorded only once the header is written, so a failed start adds nothing to the directory.
  records_.push_back(std::move(r));
  open_ = true;
  return {};
}

Status Writer::write(std::span<const std::uint8_t> bytes) {
  if (failure_) return err(*failure_);
  if (!open_) return err("no entry has been started");
  Record& r = records_.back();
  for (std::size_t done = 0; done < bytes.size();) {
    // zlib counts input in a uInt, so large spans are taken in steps of at most 1 GiB.
    const auto n = static_cast<uInt>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    r.crc32 = static_cast<std::uint32_t>(::crc32(r.crc32, bytes.data() + done, n));
    if (!deflater_) {
      HFM_TRY_STATUS(sink_write(bytes.subspan(done, n)));
      r.compressed_size += n;
    } else {
      z_stream& z = deflater_->z;
      z.next_in = const_cast<Bytef*>(bytes.data() + done);
      z.avail_in = n;
      std::uint8_t buf[64 * 1024];
      // Output that does not fit in `buf` stays inside the z_stream and comes out on a later round
      // or in end_entry, so the loop can stop as soon as the input is used up.
      while (z.avail_in > 0) {
        z.next_out = buf;
        z.avail_out = sizeof buf;
        if (deflate(&z, Z_NO_FLUSH) == Z_STREAM_ERROR) return fail(err("compression failed"));
        const std::size_t out = sizeof buf - z.avail_out;
        HFM_TRY_STATUS(sink_write({buf, out}));
        r.compressed_size += out;
      }
    }
    r.uncompressed_size += n;
    done += n;
  }
  return {};
}

Status Writer::end_entry() {
  if (!open_) return {};
  // Cleared first, so a failure below does not lead to the same entry being ended twice.
  open_ = false;
  Record& r = records_.back();
  if (deflater_) {
    z_stream& z = deflater_->z;
    z.next_in = nullptr;
    z.avail_in = 0;
    std::uint8_t buf[64 * 1024];
    int rc = Z_OK;
    // Z_FINISH must be repeated with fresh output space until zlib reports the end of the stream.
    // This runs for an empty entry too, which still needs a closing deflate block.
    while (rc != Z_STREAM_END) {
      z.next_out = buf;
      z.avail_out = sizeof buf;
      rc = deflate(&z, Z_FINISH);
      if (rc == Z_STREAM_ERROR) return fail(err("compression failed"));
      const std::size_t out = sizeof buf - z.avail_out;
      HFM_TRY_STATUS(sink_write({buf, out}));
      r.compressed_size += out;
    }
    delete deflater_;
    deflater_ = nullptr;
  }
  // The local header has no room for 64-bit sizes unless large_file reserved it at the start, and
  // by now data follows the header, so this can only fail.
  if (!r.large_file && (r.compressed_size >= k32Saturated || r.uncompressed_size >= k32Saturated))
    return fail(err("entry " + r.name + " needs ZIP64 sizes: start it with large_file set"));
  // Patch crc and sizes into the local header written at the start of the entry.
  std::uint8_t fields[12];
  put_le32(fields, r.crc32);
  put_le32(fields + 4, r.large_file ? k32Saturated : static_cast<std::uint32_t>(r.compressed_size));
  put_le32(fields + 8, r.large_file ? k32Saturated : static_cast<std::uint32_t>(r.uncompressed_size));
  // The CRC follows the signature (4 bytes) and five 16-bit fields: 4 + 10 = 14.
  auto s = sink_.write_at(r.offset + 14, fields);
  if (!s) return fail(s.take_error());
  if (r.large_file) {
    std::uint8_t sizes[16];
    put_le64(sizes, r.uncompressed_size);
    put_le64(sizes + 8, r.compressed_size);
    // Skips the ZIP64 field's id and length, 4 bytes. For an entry at offset 0 named "a.txt" the
    // sizes start at 30 + 5 + 4 = 39.
    s = sink_.write_at(r.offset + kLocalHeaderSize + r.name.size() + 4, sizes);
    if (!s) return fail(s.take_error());
  }
  return {};
}

Status Writer::add_entry(std::string_view name, std::string_view bytes, const EntryOptions& options) {
  HFM_TRY_STATUS(start_entry(name, options));
  HFM_TRY_STATUS(write(bytes));
  return end_entry();
}

Status Writer::add_raw_entry(std::string_view name, std::uint16_t method,
                             std::span<const std::uint8_t> payload, std::uint32_t crc32,
                             std::uint64_t uncompressed_size, const EntryOptions& options,
                             std::uint16_t flags) {
  // Starting as stored passes the payload through untouched and lets start_entry accept an entry
  // whose real method this writer cannot compress.
  EntryOptions stored = options;
  stored.method = kMethodStored;
  HFM_TRY_STATUS(start_entry(name, stored));
  HFM_TRY_STATUS(write(payload));
  Record& r = records_.back();
  // Replaces what write computed over the compressed payload. It must happen before end_entry,
  // which patches the CRC and sizes from the record; compressed_size is already right, being the
  // payload length.
  r.method = method;
  r.flags = static_cast<std::uint16_t>(r.flags | flags);
  r.crc32 = crc32;
  r.uncompressed_size = uncompressed_size;
  HFM_TRY_STATUS(end_entry());
  // The method and flags were written as stored; correct them in the local header.
  std::uint8_t fields[4];
  put_le16(fields, r.flags);
  put_le16(fields + 2, r.method);
  // Flags and method are adjacent, after the 4-byte signature and the 2-byte version.
  auto s = sink_.write_at(r.offset + 6, fields);
  if (!s) return fail(s.take_error());
  return {};
}

Status Writer::finish(std::string_view comment) {
  if (failure_) return err(*failure_);
  if (finished_) return err("the archive is already finished");
  // Checked before anything is closed or written, so the caller can try again with a shorter
  // comment.
  if (comment.size() > kMaxCommentSize) return err("archive comment is too long");
  HFM_TRY_STATUS(end_entry());
  // Taken after end_entry, whose last compressed bytes still belong in front of the directory.
  const std::uint64_t cd_offset = sink_.position();
  Bytes cd;
  for (const Record& r : records_) {
    const bool big_sizes =
        r.large_file || r.compressed_size >= k32Saturated || r.uncompressed_size >= k32Saturated;
    const bool big_offset = r.offset >= k32Saturated;
    Bytes z64;
    // The ZIP64 field has no tags for its values, so their order is fixed: uncompressed size,
    // compressed size, offset. Each is present only when its 32-bit field is saturated, giving 8,
    // 16 or 24 bytes.
    if (big_sizes) {
      append64(z64, r.uncompressed_size);
      append64(z64, r.compressed_size);
    }
    if (big_offset) append64(z64, r.offset);
    const bool zip64 = !z64.empty();
    const std::size_t extra_len = r.extra.size() + (zip64 ? 4 + z64.size() : 0);
    // start_entry reserved 20 bytes, but sizes and offset together take 4 + 24 = 28: an extra of
    // 65,515 bytes would reach 65,543. The failure is permanent because part of the directory may
    // already be written.
    if (extra_len > k16Saturated) return fail(err("entry extra field is too long"));
    append32(cd, kCentralHeaderSignature);
    append16(cd, r.version_made_by);
    append16(cd, zip64 ? kVersionZip64 : kVersionDefault);
    append16(cd, r.flags);
    append16(cd, r.method);
    append16(cd, r.modified.time);
    append16(cd, r.modified.date);
    append32(cd, r.crc32);
    append32(cd, big_sizes ? k32Saturated : static_cast<std::uint32_t>(r.compressed_size));
    append32(cd, big_sizes ? k32Saturated : static_cast<std::uint32_t>(r.uncompressed_size));
    append16(cd, static_cast<std::uint16_t>(r.name.size()));
    append16(cd, static_cast<std::uint16_t>(extra_len));
    append16(cd, 0);  // comment
    append16(cd, 0);  // disk
    append16(cd, 0);  // internal attributes
    append32(cd, r.external_attributes);
    append32(cd, big_offset ? k32Saturated : static_cast<std::uint32_t>(r.offset));
    append(cd, r.name);
    if (zip64) {
      append16(cd, kZip64ExtraId);
      append16(cd, static_cast<std::uint16_t>(z64.size()));
      cd.insert(cd.end(), z64.begin(), z64.end());
    }
    append(cd, r.extra);
    // Flushing at 1 MiB keeps the buffer small for archives with many entries. The directory size
    // is therefore measured by sink position, after the last flush, not by cd.size().
    if (cd.size() >= (1u << 20)) {
      HFM_TRY_STATUS(sink_write(cd));
      cd.clear();
    }
  }
  HFM_TRY_STATUS(sink_write(cd));
  cd.clear();
  const std::uint64_t cd_size = sink_.position() - cd_offset;
  const std::uint64_t count = records_.size();
  // A count of exactly 65,535 already needs ZIP64, since that value in the 16-bit field is the
  // saturation mark.
  const bool zip64 = count >= k16Saturated || cd_size >= k32Saturated || cd_offset >= k32Saturated;
  Bytes tail;
  if (zip64) {
    // The ZIP64 record is the first thing in `tail`, so the current position is the offset its
    // locator must give.
    const std::uint64_t record_offset = sink_.position();
    append32(tail, kZip64EndRecordSignature);
    // The size field leaves out the signature and itself, 4 + 8 bytes: 56 - 12 = 44.
    append64(tail, kZip64EndRecordSize - 12);
    append16(tail, kVersionZip64);
    append16(tail, kVersionZip64);
    append32(tail, 0);
    append32(tail, 0);
    append64(tail, count);
    append64(tail, count);
    append64(tail, cd_size);
    append64(tail, cd_offset);
    // Must directly precede the end record, because readers look for it at a fixed distance before
    // that record.
    append32(tail, kZip64LocatorSignature);
    append32(tail, 0);
    append64(tail, record_offset);
    append32(tail, 1);
  }
  const auto count16 = static_cast<std::uint16_t>(std::min<std::uint64_t>(count, k16Saturated));
  append32(tail, kEndRecordSignature);
  append16(tail, 0);
  append16(tail, 0);
  append16(tail, count16);
  append16(tail, count16);
  append32(tail, sat32(cd_size));
  append32(tail, sat32(cd_offset));
  append16(tail, static_cast<std::uint16_t>(comment.size()));
  append(tail, comment);
  HFM_TRY_STATUS(sink_write(tail));
  // Set only after the end records are written; from then on start_entry and finish refuse to run.
  finished_ = true;
  return {};
}

}  // namespace hfm::zip
