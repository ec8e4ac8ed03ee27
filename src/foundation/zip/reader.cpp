/*
 * Finds the end record near the end of a source, follows it to the central directory, and turns
 * each directory header into an Entry; entry data is read later through an EntryReader.
 * Archive::open bounds the ZIP64 record and the directory by the structures that follow them
 * before reading either. open_entry takes sizes and CRC from the directory, and from the local
 * header just the length that tells where the data starts. The source is shared, so a reader keeps
 * it alive without the archive. Size and CRC-32 are checked when a stream finishes, so bytes
 * returned by earlier calls are still unverified.
 */
#include "foundation/zip/reader.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "foundation/core/limits.hpp"
#include "foundation/zip/decoder.hpp"
#include "foundation/zip/text.hpp"

namespace hfm::zip {

namespace {

constexpr std::size_t kFirstTail = 4096;  // most archives have no comment
constexpr std::size_t kInputChunk = 64 * 1024;

Error corrupt(const std::string& what) { return err("Invalid zip archive: " + what); }
Error unsupported(const std::string& what) { return err("Unsupported zip archive: " + what); }

// Allocates `n` bytes before reading, so callers must first bound `n` by the size of the source.
Result<std::vector<std::uint8_t>> read_range(ByteSource& src, std::uint64_t offset, std::uint64_t n) {
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(n));
  HFM_TRY_STATUS(src.read_at(offset, buf.data(), buf.size()));
  return buf;
}

std::string as_string(ByteView v) { return std::string(reinterpret_cast<const char*>(v.data()), v.size()); }

// Continues a running CRC-32. zlib takes its length as a uInt, so large buffers go in steps of at
// most 1 GiB: 3 GiB takes three rounds. An empty buffer returns `crc` unchanged.
std::uint32_t crc32_of(std::uint32_t crc, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    const auto chunk = static_cast<uInt>(std::min<std::size_t>(n, 1u << 30));
    crc = static_cast<std::uint32_t>(::crc32(crc, p, chunk));
    p += chunk;
    n -= chunk;
  }
  return crc;
}

// The entry's name: the Info-ZIP Unicode path field wins when it matches the stored
// name; otherwise UTF-8 by flag, or CP437.
std::string decode_name(const CentralRecord& r) {
  const std::string raw = as_string(r.name);
  if (auto up = find_extra_record(r.extra, kUnicodePathExtraId); up && up->size() >= 5 && (*up)[0] == 1) {
    // The field is a version byte, the CRC-32 of the stored name, then the UTF-8 name from byte 5.
    // A tool that renames the entry but leaves the field in place makes the CRC differ, and the
    // stale Unicode name is passed over.
    if (le32(up->data() + 1) == crc32_of(0, r.name.data(), r.name.size())) {
      bool valid = false;
      std::string name = utf8_lossy(as_string(up->subspan(5)), &valid);
      if (valid) return name;
    }
  }
  if (r.flags & kFlagUtf8) return utf8_lossy(raw);
  return cp437_to_utf8(raw);
}

}  // namespace

std::optional<std::uint32_t> Entry::unix_mode() const {
  // Attributes of 0x81A40000 give 0x81A4, octal 100644: a regular file with mode 644. Nonzero
  // attributes with an empty upper half give a mode of 0, not nullopt.
  if (host() != kHostUnix || external_attributes == 0) return std::nullopt;
  return external_attributes >> 16;
}

Result<Archive> Archive::open(std::shared_ptr<ByteSource> source) {
  // Stays valid after `source` is moved into the archive below: the pointer moves, the object does
  // not.
  ByteSource& src = *source;
  const std::uint64_t size = src.size();
  if (size < kEndRecordSize) return corrupt("could not find the end of central directory record");

  // Tail: a short read first; the whole comment window only when that finds nothing.
  std::uint64_t tail_len = std::min<std::uint64_t>(size, kFirstTail);
  HFM_TRY(auto tail, read_range(src, size - tail_len, tail_len));
  auto end = find_end_record(tail, EndSearch::exact);
  if (!end && tail_len < size) {
    // The window has room for a ZIP64 locator in front of the earliest end record. Only the part
    // before the tail is read, then the tail is appended, so no byte is fetched twice.
    const std::uint64_t wide_len = std::min<std::uint64_t>(size, kEndSearchWindow + kZip64LocatorSize);
    HFM_TRY(auto wide, read_range(src, size - wide_len, wide_len - tail_len));
    wide.insert(wide.end(), tail.begin(), tail.end());
    tail = std::move(wide);
    tail_len = wide_len;
  }
  // Runs on the widened buffer, or on the whole of a short file. Positions count from the start of
  // `tail`, which is why tail_len had to grow along with it.
  if (!end) end = find_end_record(tail, EndSearch::allow_trailing);
  if (!end) return corrupt("could not find the end of central directory record");
  const std::uint64_t tail_start = size - tail_len;
  const std::uint64_t end_pos = tail_start + end->position;

  Archive a;
  a.source_ = std::move(source);
  // The stored comment length may run past the end of the source; the comment is then cut to the
  // bytes present.
  a.comment_ = as_string(ByteView(tail).subspan(
      end->position + kEndRecordSize,
      std::min<std::size_t>(end->comment_length, tail.size() - end->position - kEndRecordSize)));

  std::uint64_t entries = end->entries_total;
  std::uint64_t cd_size = end->cd_size;
  std::uint64_t cd_offset = end->cd_offset;
  std::uint64_t cd_limit = end_pos;  // the directory must end before this offset

  std::optional<Zip64Locator> locator;
  // The locator has a fixed size and sits directly before the end record, so its place is
  // computed, not searched for. The guard keeps the subtraction from wrapping in very small
  // archives.
  if (end_pos >= kZip64LocatorSize) {
    const std::uint64_t loc_pos = end_pos - kZip64LocatorSize;
    if (loc_pos >= tail_start) {
      locator = parse_zip64_locator(tail, static_cast<std::size_t>(loc_pos - tail_start));
    } else {
      HFM_TRY(auto loc, read_range(src, loc_pos, kZip64LocatorSize));
      locator = parse_zip64_locator(loc, 0);
    }
  }
  if (locator) {
    const std::uint64_t loc_pos = end_pos - kZip64LocatorSize;
    std::uint64_t record_end = 0;
    // The ZIP64 record must end at or before the locator; checked_add also refuses an offset so
    // large that the sum would overflow.
    if (!checked_add(locator->end_record_offset, kZip64EndRecordSize, record_end) || record_end > loc_pos)
      return corrupt("ZIP64 end of central directory record lies outside the archive");
    HFM_TRY(auto rec_bytes, read_range(src, locator->end_record_offset, kZip64EndRecordSize));
    auto rec = parse_zip64_end_record(rec_bytes);
    if (!rec) return corrupt("invalid ZIP64 end of central directory record");
    if (rec->this_disk != rec->cd_disk || locator->total_disks > 1)
      return unsupported("multi-disk archives are not supported");
    // With a locator present, all three values come from the ZIP64 record, even where the 32-bit
    // fields would have been enough.
    entries = rec->entries_total;
    cd_size = rec->cd_size;
    cd_offset = rec->cd_offset;
    cd_limit = locator->end_record_offset;
  } else {
    if (end->this_disk != end->cd_disk) return unsupported("multi-disk archives are not supported");
    // A saturated field means that the real value is in the ZIP64 record, so without a locator it
    // cannot be used as a size or offset.
    if (end->cd_size == k32Saturated || end->cd_offset == k32Saturated)
      return corrupt("ZIP64 end of central directory locator is missing");
  }

  std::uint64_t cd_end = 0;
  if (!checked_add(cd_offset, cd_size, cd_end) || cd_end > cd_limit)
    return corrupt("central directory lies outside the archive");
  // Bounds the count before memory is reserved for it. A header takes at least 46 bytes, so a
  // 460-byte directory can hold no more than 10 entries.
  if (entries > cd_size / kCentralHeaderSize)
    return corrupt("central directory is too small for its entry count");

  HFM_TRY(auto cd, read_range(src, cd_offset, cd_size));
  a.entries_.reserve(static_cast<std::size_t>(entries));
  std::size_t pos = 0;
  for (std::uint64_t i = 0; i < entries; ++i) {
    auto r = parse_central_record(cd, pos);
    if (!r) return corrupt("invalid central directory header");
    pos += r->record_size;
    Entry e;
    e.index = static_cast<std::size_t>(i);
    e.raw_name = as_string(r->name);
    // One such name rejects the whole archive, not just the entry.
    if (e.raw_name.find('\0') != std::string::npos) return corrupt("entry name contains a NUL byte");
    e.name = decode_name(*r);
    e.version_made_by = r->version_made_by;
    e.version_needed = r->version_needed;
    e.flags = r->flags;
    e.method = r->method;
    e.dos_time = r->dos_time;
    e.dos_date = r->dos_date;
    e.crc32 = r->crc32;
    e.internal_attributes = r->internal_attributes;
    e.external_attributes = r->external_attributes;
    const EntryExtent extent = entry_extent(*r);
    e.compressed_size = extent.compressed_size;
    e.uncompressed_size = extent.uncompressed_size;
    e.local_header_offset = extent.local_header_offset;
    // emplace leaves an existing key alone, so the first of several equal names wins. It must run
    // before `e` is moved from on the next line.
    a.by_name_.emplace(e.name, e.index);
    a.entries_.push_back(std::move(e));
  }
  return a;
}

Result<Archive> Archive::open_file(const std::filesystem::path& path) {
  HFM_TRY(auto src, FileSource::open(path));
  return open(std::move(src));
}

Result<Archive> Archive::open_memory(std::span<const std::uint8_t> bytes) {
  return open(MemorySource::view(bytes));
}

Result<Archive> Archive::open_memory(std::string bytes) {
  return open(std::make_shared<MemorySource>(std::move(bytes)));
}

// Matches the decoded name, not raw_name. The pointer refers into this archive's entry list, so it
// must not outlive the archive.
const Entry* Archive::find(std::string_view name) const {
  auto it = by_name_.find(std::string(name));
  return it == by_name_.end() ? nullptr : &entries_[it->second];
}

Result<EntryReader> Archive::open_entry(const Entry& entry) const {
  if (entry.flags & (kFlagEncrypted | kFlagStrongEncryption))
    return unsupported("encrypted entries are not supported");
  if (!method_supported(entry.method))
    return unsupported("compression method " + std::to_string(entry.method) + " is not supported");
  const std::uint64_t size = source_->size();
  std::uint64_t header_end = 0;
  if (!checked_add(entry.local_header_offset, kLocalHeaderSize, header_end) || header_end > size)
    return corrupt("local file header lies outside the archive");
  std::uint8_t raw[kLocalHeaderSize];
  HFM_TRY_STATUS(source_->read_at(entry.local_header_offset, raw, sizeof raw));
  auto local = parse_local_header(ByteView(raw, sizeof raw));
  if (!local) return corrupt("invalid local file header");
  std::uint64_t data_start = 0, data_end = 0;
  // Name and extra lengths in the local header may differ from those in the directory, so the data
  // start is computed from the local ones. The compressed size still comes from the directory.
  if (!checked_add(entry.local_header_offset, local->header_size(), data_start) ||
      !checked_add(data_start, entry.compressed_size, data_end) || data_end > size)
    return corrupt("entry data lies outside the archive");
  HFM_TRY(auto decoder, make_decoder(entry.method, entry.compressed_size, entry.uncompressed_size));
  return EntryReader(source_, entry, data_start, std::move(decoder));
}

EntryReader::EntryReader(std::shared_ptr<ByteSource> source, Entry entry, std::uint64_t data_offset,
                         std::unique_ptr<Decoder> decoder)
    : source_(std::move(source)),
      entry_(std::move(entry)),
      next_in_(data_offset),
      in_remaining_(entry_.compressed_size),
      decoder_(std::move(decoder)) {}

// Defined here because the header only forward-declares Decoder, and unique_ptr needs the complete
// type to destroy it.
EntryReader::EntryReader(EntryReader&&) noexcept = default;
EntryReader& EntryReader::operator=(EntryReader&&) noexcept = default;
EntryReader::~EntryReader() = default;

// Replaces the input buffer, so it may be called only once the old one is used up. An entry of
// 100,000 compressed bytes arrives as 65,536 and then 34,464. The counters advance only after the
// read succeeds.
Status EntryReader::fill_input() {
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(in_remaining_, kInputChunk));
  in_.resize(n);
  HFM_TRY_STATUS(source_->read_at(next_in_, in_.data(), n));
  next_in_ += n;
  in_remaining_ -= n;
  in_pos_ = 0;
  return {};
}

Result<std::size_t> EntryReader::read(void* buf, std::size_t n) {
  if (failure_) return err(*failure_);
  // A zero-length request also returns 0, so 0 signals the end only when `n` is above zero.
  if (done_ || n == 0) return std::size_t{0};
  auto fail = [this](Error e) -> Result<std::size_t> {
    failure_ = e.message;
    return e;
  };
  std::span<std::uint8_t> out(static_cast<std::uint8_t*>(buf), n);
  for (;;) {
    if (in_pos_ == in_.size() && in_remaining_ > 0) {
      auto filled = fill_input();
      if (!filled) return fail(filled.take_error());
    }
    // Tells the decoder that no input follows what is in `in`, which may itself be empty.
    const bool last = in_remaining_ == 0;
    const std::span<const std::uint8_t> in = std::span<const std::uint8_t>(in_).subspan(in_pos_);
    auto step = decoder_->decode(in, last, out);
    if (!step) return fail(step.take_error());
    in_pos_ += step->consumed;
    if (step->produced > 0) {
      // The checksum covers the decompressed bytes, in the order they are handed out.
      crc_ = crc32_of(crc_, out.data(), step->produced);
      produced_ += step->produced;
      if (produced_ > entry_.uncompressed_size)
        return fail(corrupt("entry is larger than its declared size"));
    }
    // The last bytes are returned by the same call that checks them; the next call returns 0. If a
    // check fails, the caller gets the error and no count for this step.
    if (step->finished) {
      if (produced_ != entry_.uncompressed_size)
        return fail(corrupt("entry is smaller than its declared size"));
      if (crc_ != entry_.crc32) return fail(corrupt("CRC-32 checksum mismatch"));
      done_ = true;
      return step->produced;
    }
    if (step->produced > 0) return step->produced;
    // A step that took input but gave no output goes round again. With neither, leftover input
    // means the decoder is stuck, and no input left means the stream was cut short; without these
    // exits the loop would never end.
    if (step->consumed == 0) {
      if (in_pos_ < in_.size()) return fail(corrupt("compressed data is corrupt"));
      if (last) return fail(corrupt("compressed data ends early"));
    }
  }
}

Result<std::string> read_zip_entry_limited(EntryReader& entry, std::uint64_t limit, std::string_view label) {
  // The one extra byte tells "exactly at the limit" from "over it": with a limit of 10, reading
  // stops at 11 bytes. UINT64_MAX is kept as is, since adding 1 would wrap to 0.
  const std::uint64_t cap = limit == UINT64_MAX ? limit : limit + 1;
  std::string out;
  // The declared size comes from the archive, so it is only a hint: at most 1 MiB is reserved up
  // front and the string grows as data really arrives.
  out.reserve(
      static_cast<std::size_t>(std::min<std::uint64_t>({entry.entry().uncompressed_size, cap, 1u << 20})));
  while (out.size() < cap) {
    const std::size_t old = out.size();
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kInputChunk, cap - old));
    out.resize(old + want);
    auto got = entry.read(out.data() + old, want);
    if (!got) return err(limits::read_failed_message(label, got.error()));
    out.resize(old + *got);
    // `want` is at least 1 here, so 0 means the entry ended and passed its size and CRC checks.
    // Every string returned to the caller has come through this exit.
    if (*got == 0) break;
  }
  if (out.size() > limit) return err(limits::exceeds_message(label, limit));
  return out;
}

}  // namespace hfm::zip
