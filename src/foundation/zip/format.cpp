/*
 * Decodes raw zip record bytes into structs and converts between DOS and Unix timestamps. Parsers
 * of records that carry a signature check the length, then the signature, and return an empty
 * optional if either fails, so fixed-offset reads stay inside the buffer. A central record keeps
 * its name, extra field and comment as views; entry_extent hands the extra view to the ZIP64
 * parser to widen saturated values. Both time conversions rest on one pair of calendar helpers
 * that count days from 1970. No state is kept between calls.
 */
#include "foundation/zip/format.hpp"

namespace hfm::zip {

std::optional<EndRecord> find_end_record(ByteView buffer, EndSearch mode) {
  if (buffer.size() < kEndRecordSize) return std::nullopt;
  const std::uint8_t* b = buffer.data();
  std::optional<EndRecord> loose;
  // The decrement sits in the test, so p starts at the last offset where a whole record fits and
  // still visits 0 without the unsigned index wrapping into the body. A 100-byte buffer is
  // searched from 78 down to 0.
  for (std::size_t p = buffer.size() - kEndRecordSize + 1; p-- > 0;) {
    if (le32(b + p) != kEndRecordSignature) continue;
    const std::size_t after = buffer.size() - p - kEndRecordSize;
    const std::uint16_t comment = le16(b + p + 20);
    const bool exact = comment == after;
    // An inexact match is kept only in allow_trailing mode, when its comment fits in the buffer
    // and no candidate nearer the end was kept already. The scan then goes on, since an exact
    // match further forward returns at once and so beats the loose one.
    if (!exact && (mode == EndSearch::exact || comment > after || loose)) continue;
    EndRecord r;
    r.position = p;
    r.this_disk = le16(b + p + 4);
    r.cd_disk = le16(b + p + 6);
    r.entries_this_disk = le16(b + p + 8);
    r.entries_total = le16(b + p + 10);
    r.cd_size = le32(b + p + 12);
    r.cd_offset = le32(b + p + 16);
    r.comment_length = comment;
    if (exact) return r;
    loose = r;
  }
  return loose;
}

std::optional<Zip64Locator> parse_zip64_locator(ByteView buffer, std::size_t pos) {
  // Testing pos first keeps the subtraction from wrapping, and no sum is formed that a huge pos
  // could overflow.
  if (pos > buffer.size() || buffer.size() - pos < kZip64LocatorSize) return std::nullopt;
  const std::uint8_t* b = buffer.data() + pos;
  if (le32(b) != kZip64LocatorSignature) return std::nullopt;
  return Zip64Locator{le32(b + 4), le64(b + 8), le32(b + 16)};
}

std::optional<Zip64EndRecord> parse_zip64_end_record(ByteView buffer) {
  if (buffer.size() < kZip64EndRecordSize) return std::nullopt;
  const std::uint8_t* b = buffer.data();
  if (le32(b) != kZip64EndRecordSignature) return std::nullopt;
  Zip64EndRecord r;
  r.record_size = le64(b + 4);
  r.version_made_by = le16(b + 12);
  r.version_needed = le16(b + 14);
  r.this_disk = le32(b + 16);
  r.cd_disk = le32(b + 20);
  r.entries_this_disk = le64(b + 24);
  r.entries_total = le64(b + 32);
  r.cd_size = le64(b + 40);
  r.cd_offset = le64(b + 48);
  return r;
}

std::optional<CentralRecord> parse_central_record(ByteView buffer, std::size_t pos) {
  if (pos > buffer.size() || buffer.size() - pos < kCentralHeaderSize) return std::nullopt;
  const std::uint8_t* b = buffer.data() + pos;
  if (le32(b) != kCentralHeaderSignature) return std::nullopt;
  CentralRecord r;
  r.version_made_by = le16(b + 4);
  r.version_needed = le16(b + 6);
  r.flags = le16(b + 8);
  r.method = le16(b + 10);
  r.dos_time = le16(b + 12);
  r.dos_date = le16(b + 14);
  r.crc32 = le32(b + 16);
  r.compressed_size = le32(b + 20);
  r.uncompressed_size = le32(b + 24);
  const std::size_t name_len = le16(b + 28);
  const std::size_t extra_len = le16(b + 30);
  const std::size_t comment_len = le16(b + 32);
  r.disk_start = le16(b + 34);
  r.internal_attributes = le16(b + 36);
  r.external_attributes = le32(b + 38);
  r.local_header_offset = le32(b + 42);
  r.record_size = kCentralHeaderSize + name_len + extra_len + comment_len;
  // The three lengths come from the data, and subspan does not check its range, so the whole
  // record must fit before the views are cut. The sum is at most 46 + 3 * 65535 = 196651.
  if (buffer.size() - pos < r.record_size) return std::nullopt;
  // These views point into the caller's buffer and are valid only as long as its bytes are.
  r.name = buffer.subspan(pos + kCentralHeaderSize, name_len);
  r.extra = buffer.subspan(pos + kCentralHeaderSize + name_len, extra_len);
  r.comment = buffer.subspan(pos + kCentralHeaderSize + name_len + extra_len, comment_len);
  return r;
}

std::optional<ByteView> find_extra_record(ByteView extra, std::uint16_t id) {
  std::size_t p = 0;
  // p never passes the end, because the length test below precedes each advance, so this
  // subtraction cannot wrap. A tail of one to three bytes cannot hold an id and a length and ends
  // the walk.
  while (extra.size() - p >= 4) {
    const std::uint16_t rid = le16(extra.data() + p);
    const std::size_t len = le16(extra.data() + p + 2);
    if (extra.size() - p - 4 < len) return std::nullopt;
    if (rid == id) return extra.subspan(p + 4, len);
    p += 4 + len;
  }
  return std::nullopt;
}

Zip64Extra parse_zip64_extra(ByteView extra, bool want_uncompressed, bool want_compressed, bool want_offset,
                             bool want_disk) {
  Zip64Extra out;
  auto data = find_extra_record(extra, kZip64ExtraId);
  if (!data) return out;
  std::size_t p = 0;
  // An unwanted value takes no space in the record, so p moves only for wanted ones. With 12 data
  // bytes and two wanted values, the first reads bytes 0 to 7, the second finds 4 left and stays
  // empty, and p is cut back to 12. Without that cut, the next size() - p would wrap and allow a
  // read past the data.
  auto take64 = [&](bool want, std::optional<std::uint64_t>& slot) {
    if (!want) return;
    if (data->size() - p >= 8) slot = le64(data->data() + p);
    p += 8;
    if (p > data->size()) p = data->size();
  };
  take64(want_uncompressed, out.uncompressed_size);
  take64(want_compressed, out.compressed_size);
  take64(want_offset, out.local_header_offset);
  if (want_disk && data->size() - p >= 4) out.disk_start = le32(data->data() + p);
  return out;
}

EntryExtent entry_extent(const CentralRecord& r) {
  EntryExtent e{r.compressed_size, r.uncompressed_size, r.local_header_offset};
  const bool want_uncompressed = r.uncompressed_size == k32Saturated;
  const bool want_compressed = r.compressed_size == k32Saturated;
  const bool want_offset = r.local_header_offset == k32Saturated;
  if (want_uncompressed || want_compressed || want_offset) {
    const Zip64Extra x = parse_zip64_extra(r.extra, want_uncompressed, want_compressed, want_offset);
    if (x.uncompressed_size) e.uncompressed_size = *x.uncompressed_size;
    if (x.compressed_size) e.compressed_size = *x.compressed_size;
    if (x.local_header_offset) e.local_header_offset = *x.local_header_offset;
  }
  return e;
}

std::optional<LocalHeader> parse_local_header(ByteView buffer) {
  if (buffer.size() < kLocalHeaderSize) return std::nullopt;
  const std::uint8_t* b = buffer.data();
  if (le32(b) != kLocalHeaderSignature) return std::nullopt;
  LocalHeader h;
  h.version_needed = le16(b + 4);
  h.flags = le16(b + 6);
  h.method = le16(b + 8);
  h.dos_time = le16(b + 10);
  h.dos_date = le16(b + 12);
  h.crc32 = le32(b + 14);
  h.compressed_size = le32(b + 18);
  h.uncompressed_size = le32(b + 22);
  h.name_length = le16(b + 26);
  h.extra_length = le16(b + 28);
  return h;
}

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's algorithms).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the year's end.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // March becomes month 0 and February month 11; adding -3 works through unsigned wraparound. For
  // 1980-01-01, y is 1979, doy 306, era 4 and doe 138732, giving 584388 + 138732 - 719468 = 3652
  // days.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // The correction terms take out the leap days passed so far, so dividing by 365 gives the right
  // year; the last term keeps day 146096, the era's final one, in year 399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Inverts the month formula of days_from_civil: doy 306 gives mp 10, hence day 1 of January, and
  // the year is then raised by one.
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

}  // namespace

DosDateTime dos_datetime_from_unix(std::int64_t seconds) {
  const std::int64_t min = days_from_civil(1980, 1, 1) * 86400;
  const std::int64_t max = days_from_civil(2107, 12, 31) * 86400 + 86399;
  // Clamping also makes seconds positive, so the division and remainder below need no rounding fix
  // for negative times.
  if (seconds < min) seconds = min;
  if (seconds > max) seconds = max;
  std::int64_t days = seconds / 86400;
  const std::int64_t rest = seconds % 86400;
  std::int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  DosDateTime dt;
  // Seven bits of year, four of month, five of day: 1980-01-01 packs to 33. The time 13:45:31
  // packs to 26624 + 1440 + 15 = 28079, which reads back as 13:45:30.
  dt.date = static_cast<std::uint16_t>(((y - 1980) << 9) | (m << 5) | d);
  dt.time = static_cast<std::uint16_t>(((rest / 3600) << 11) | (((rest / 60) % 60) << 5) | ((rest % 60) / 2));
  return dt;
}

std::int64_t unix_from_dos_datetime(DosDateTime dt) {
  const std::int64_t y = 1980 + (dt.date >> 9);
  unsigned m = (dt.date >> 5) & 0x0F;
  unsigned d = dt.date & 0x1F;
  // The bit fields can hold month 0 or 13 to 15 and day 0, which the calendar helper does not
  // expect; a zero date thus reads as 1980-01-01.
  if (m < 1) m = 1;
  if (m > 12) m = 12;
  if (d < 1) d = 1;
  const std::int64_t secs = std::int64_t{(dt.time >> 11) & 0x1F} * 3600 +
                            std::int64_t{(dt.time >> 5) & 0x3F} * 60 + (dt.time & 0x1F) * 2;
  return days_from_civil(y, m, d) * 86400 + secs;
}

}  // namespace hfm::zip
