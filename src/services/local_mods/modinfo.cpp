/*
 * Turns the raw bytes and file name of one archive into the record the listing shows. The parsers
 * yield nothing on bad input instead of an error, and make_local_mod then fills each gap from the
 * file name or a fixed default. All functions here work on their arguments alone and share no
 * mutable state.
 */
#include <cstddef>

#include "foundation/codec/base64.hpp"
#include "foundation/unicode/unicode.hpp"
#include "services/local_mods/local_mods.hpp"

namespace hfm::local_mods {
namespace {

// modinfo.json allows one level less than JSON texts in general.
constexpr int kModInfoMaxDepth = 127;

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1A\n";

// True when no array or object lies deeper than `limit`. Only brackets outside strings
// count; the strict reader rejects whatever else is wrong with the text.
bool nesting_within(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // Skips the escaped character, so the quote in \" does not end the string and brackets after
      // it stay uncounted.
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        // With a limit of 127 the 127th open bracket passes and the 128th fails.
        if (++depth > limit) return false;
        break;
      case ']':
      case '}':
        --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

}  // namespace

std::optional<ModInfo> parse_modinfo_json(std::string_view bytes) {
  if (!unicode::is_valid_utf8(bytes)) return std::nullopt;
  while (bytes.starts_with(kBom)) bytes.remove_prefix(kBom.size());
  // Runs before decoding because the general JSON reader would accept one level more.
  if (!nesting_within(bytes, kModInfoMaxDepth)) return std::nullopt;
  auto decoded = json::decode_json<ModInfo>(bytes);
  if (!decoded.ok()) return std::nullopt;
  return std::move(decoded).value();
}

std::optional<std::string> icon_data_uri(std::string_view bytes) {
  if (!bytes.starts_with(kPngSignature)) return std::nullopt;
  static constexpr std::string_view kPrefix = "data:image/png;base64,";
  std::string out;
  // Base64 writes four characters for every started group of three bytes: 10 bytes give (10 + 2) /
  // 3 * 4 = 16.
  out.reserve(kPrefix.size() + (bytes.size() + 2) / 3 * 4);
  out += kPrefix;
  codec::base64_append(out, bytes, codec::kBase64Standard);
  return out;
}

std::string file_stem(std::string_view filename) {
  while (filename.ends_with(".zip")) filename.remove_suffix(4);
  return std::string(filename);
}

std::string derive_modid(std::string_view name) {
  // Lower-casing comes before the filter, so a non-ASCII letter whose lower case is ASCII
  // survives, such as the Kelvin sign, which becomes "k". Other non-ASCII letters are dropped, and
  // a name made only of them gives an empty id.
  std::string lower = unicode::to_lower(name);
  std::string out;
  for (char c : lower) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out.push_back(c);
  }
  return out;
}

// Without `info`, "Better Ruins.zip" becomes the name "Better Ruins", the id "betterruins" and the
// version "0.0.0". `description_fallback` is used only in that case; metadata that merely lacks a
// description gets an empty one.
LocalMod make_local_mod(std::string filename, bool enabled, const std::optional<ModInfo>& info,
                        std::optional<std::string> icon, std::string description_fallback) {
  LocalMod m;
  m.enabled = enabled;
  m.icon_base64 = std::move(icon);
  if (info && info->name && !unicode::is_blank(*info->name)) {
    m.name = *info->name;
  } else {
    m.name = file_stem(filename);
  }
  if (info && info->modid && !unicode::is_blank(*info->modid)) {
    m.modid = *info->modid;
  } else {
    // Derived from the name chosen above, so the name must be settled first.
    m.modid = derive_modid(m.name);
  }
  // Moved only now because file_stem above still reads it.
  m.filename = std::move(filename);
  if (info) {
    // The default replaces an absent version only; one present but empty is kept, unlike a blank
    // name or id.
    m.version = info->version.value_or("0.0.0");
    m.description = info->description.value_or("");
    if (info->authors) m.authors = *info->authors;
    m.side = info->side.value_or("Universal");
    if (info->dependencies) m.dependencies = *info->dependencies;
  } else {
    m.version = "0.0.0";
    m.description = std::move(description_fallback);
    m.side = "Universal";
  }
  return m;
}

}  // namespace hfm::local_mods
