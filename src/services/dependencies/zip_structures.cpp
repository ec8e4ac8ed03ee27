// Zip records of a remote archive, parsed from the pieces fetched by range.
#include "foundation/unicode/unicode.hpp"
#include "foundation/zip/format.hpp"
#include "services/dependencies/dependencies.hpp"
#include "services/dependencies/names.hpp"

namespace hfm::dependencies {
namespace {

zip::ByteView bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Tests the DOS directory bit first, then the Unix file type kept in the upper 16 bits. A value up
// to 0xFFFF has nothing in that half, so it carries no Unix type to test.
bool is_link_or_directory(std::uint32_t attributes) {
  if (attributes & zip::kDosDirectory) return true;
  if (attributes <= 0xFFFF) return false;
  const std::uint32_t type = (attributes >> 16) & zip::kUnixTypeMask;
  return type == zip::kUnixSymlink || type == zip::kUnixDirectory;
}

ModinfoEntry entry_values(const zip::CentralRecord& r) {
  // A value missing from the ZIP64 record keeps its saturated 32-bit form.
  const zip::EntryExtent x = zip::entry_extent(r);
  return ModinfoEntry{x.compressed_size, x.uncompressed_size, x.local_header_offset, r.method};
}

}  // namespace

std::optional<ZipEocd> find_zip_eocd(std::string_view buffer) {
  auto record = zip::find_end_record(bytes_of(buffer), zip::EndSearch::exact);
  if (!record) return std::nullopt;
  return ZipEocd{record->position, record->cd_size, record->cd_offset};
}

// Walks the central directory in stored order. A root match returns at once, while the first
// nested match is only remembered: with a/modinfo.json, b/modinfo.json and modinfo.json in that
// order, the root entry wins; without it, the one in a/ does.
std::optional<ModinfoEntry> find_modinfo_entry(std::string_view directory) {
  const zip::ByteView bytes = bytes_of(directory);
  std::optional<ModinfoEntry> nested;
  std::size_t pos = 0;
  // A record that does not parse ends the walk just as the end of the data does, and a nested
  // match found earlier is still returned.
  while (auto record = zip::parse_central_record(bytes, pos)) {
    // Advanced before the skip below, or a link or directory entry would be parsed again forever.
    pos += record->record_size;
    if (is_link_or_directory(record->external_attributes)) continue;
    const std::string_view raw(reinterpret_cast<const char*>(record->name.data()), record->name.size());
    const ModinfoMatch match = modinfo_name_match(unicode::to_valid_utf8_lossy(raw));
    if (match == ModinfoMatch::root) return entry_values(*record);
    if (match == ModinfoMatch::nested && !nested) nested = entry_values(*record);
  }
  return nested;
}

}  // namespace hfm::dependencies
