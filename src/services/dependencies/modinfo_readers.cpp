// modinfo.json out of zip bytes fetched for inspection, and the dependency split.
#include "foundation/fs/bounded_read.hpp"
#include "foundation/unicode/unicode.hpp"
#include "foundation/zip/reader.hpp"
#include "services/dependencies/dependencies.hpp"
#include "services/dependencies/names.hpp"

namespace hfm::dependencies {
namespace {

constexpr std::uint64_t kModinfoLimit = 262144;
constexpr std::string_view kModinfoLabel = "modinfo.json";

RemoteModInfo parse_or_empty(std::string_view text) {
  auto info = local_mods::parse_modinfo_json(text);
  return info ? to_mod_info(*info) : empty_remote_mod_info();
}

// The Unix mode is in the upper 16 bits of the attributes, so a value up to 0xFFFF carries none
// and is not a link. 0xA1FF0000 has the mode 0xA1FF, a symbolic link.
bool is_symlink(const zip::Entry& entry) {
  return entry.external_attributes > 0xFFFF && zip::mode_is_symlink(entry.attributes_high());
}

// Result of reading a chosen entry: the text, or a failure that ends the read.
Result<std::string> read_entry_text(const zip::Archive& archive, const zip::Entry& entry) {
  auto reader = archive.open_entry(entry);
  if (!reader.ok()) return err("Failed to read modinfo.json entry: " + reader.error());
  return zip::read_zip_entry_limited(reader.value(), kModinfoLimit, kModinfoLabel);
}

}  // namespace

RemoteModInfo empty_remote_mod_info() { return RemoteModInfo{}; }

RemoteModInfo to_mod_info(const local_mods::ModInfo& info) {
  RemoteModInfo out;
  if (info.modid && !unicode::is_blank(*info.modid)) out.modid = info.modid;
  if (info.version && !unicode::is_blank(*info.version)) out.version = info.version;
  if (info.dependencies) out.dependencies = *info.dependencies;
  return out;
}

// Finds the payload from the local header's own length and cuts it at `compressed_size`, so extra
// bytes after it are harmless. A 42-byte header with 700 compressed bytes needs 742 bytes in
// `bytes`; fewer is an error.
Result<RemoteModInfo> read_modinfo_entry(std::string_view bytes, std::uint16_t method,
                                         std::uint64_t compressed_size) {
  const auto header = zip::parse_local_header(
      zip::ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  if (!header) return err("Invalid ZIP local file header");
  const std::uint64_t start = header->header_size();
  std::uint64_t end = 0;
  if (!zip::checked_add(start, compressed_size, end)) return err("LFH payload overflow");
  if (end > bytes.size()) return err("Incomplete compressed modinfo.json slice");
  const std::string_view payload =
      bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(compressed_size));
  switch (method) {
    case zip::kMethodStored:
      // Stored data is the text itself, so its compressed size must meet the text limit.
      // inspect.cpp lets through up to 524288 compressed bytes, so this check still matters there.
      if (compressed_size > kModinfoLimit) return err("modinfo.json exceeds size limit");
      return parse_or_empty(payload);
    case zip::kMethodDeflate: {
      // The limit is given to the inflating read as well, because the size declared in the
      // directory is only a claim by the archive.
      HFM_TRY(std::string text, fs::read_inflated_limited(payload, kModinfoLimit, kModinfoLabel));
      return parse_or_empty(text);
    }
    default:
      return err("Unsupported ZIP compression method " + std::to_string(method) + " for modinfo.json");
  }
}

Result<RemoteModInfo> read_modinfo_from_zip(std::string archive_bytes) {
  auto opened = zip::Archive::open_memory(std::move(archive_bytes));
  if (!opened.ok()) return err("Failed to open mod zip archive: " + opened.error());
  const zip::Archive& archive = opened.value();

  // The usual layout first: one entry named exactly modinfo.json.
  if (const zip::Entry* exact = archive.find(kModinfoLabel); exact && !is_symlink(*exact)) {
    if (auto reader = archive.open_entry(*exact); reader.ok()) {
      HFM_TRY(std::string text, zip::read_zip_entry_limited(reader.value(), kModinfoLimit, kModinfoLabel));
      if (auto info = local_mods::parse_modinfo_json(text)) return to_mod_info(*info);
    }
  }

  // Both pointers refer to entries owned by `opened`, which must outlive them.
  const zip::Entry* chosen = nullptr;
  const zip::Entry* nested = nullptr;
  for (const zip::Entry& entry : archive.entries()) {
    if (entry.name.ends_with('/') || entry.name.ends_with('\\') || is_symlink(entry)) continue;
    // Entries that cannot be opened are passed over before their names count, so an unreadable
    // root file does not hide a readable nested one.
    if (!archive.open_entry(entry).ok()) continue;
    const ModinfoMatch match = modinfo_name_match(entry.name);
    if (match == ModinfoMatch::root) {
      chosen = &entry;
      break;
    }
    // Only the first nested match is remembered, and the loop goes on because a later root match
    // still beats it.
    if (match == ModinfoMatch::nested && !nested) nested = &entry;
  }
  if (!chosen) chosen = nested;
  if (!chosen) return empty_remote_mod_info();
  HFM_TRY(std::string text, read_entry_text(archive, *chosen));
  // Here text that does not parse gives the empty record, as there is no further candidate to try.
  return parse_or_empty(text);
}

// Folds case and outer whitespace for the comparison only, so " Game " matches while the caller
// keeps its own spelling.
bool is_builtin_mod_id(std::string_view id) {
  const std::string folded = unicode::ascii_lower(unicode::trim(id));
  return folded == "game" || folded == "survival" || folded == "creative" || folded == "essentials";
}

SplitDependencies split_dependencies(const DependencyMap& dependencies) {
  SplitDependencies out;
  for (const auto& [key, requirement] : dependencies) {
    const std::string_view id = unicode::trim(key);
    if (id.empty()) continue;
    DependencyMap& side = is_builtin_mod_id(id) ? out.game_requirements : out.mod_dependencies;
    // Trimming can make two keys equal, and the later one in map order then wins: " foo" with
    // "1.0" sorts before "foo" with "1.2", so "foo" ends up with "1.2". Case is not folded, so
    // "Foo" and "foo" remain separate entries.
    side.insert_or_assign(std::string(id), requirement);
  }
  return out;
}

}  // namespace hfm::dependencies
