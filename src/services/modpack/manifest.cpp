/*
 * Converts a modpack manifest to and from JSON, checks its limits and computes its hash. Parsing
 * does not validate, so a caller such as the share code decoder must run the validation
 * afterwards.
 */
#include "foundation/codec/sha256.hpp"
#include "foundation/unicode/unicode.hpp"
#include "services/modpack/modpack.hpp"

namespace hfm::modpack {

Result<ModpackManifest> parse_manifest_json(std::string_view text) {
  return json::decode_json<ModpackManifest>(text);
}

std::string manifest_compact_json(const ModpackManifest& manifest) { return json::encode_compact(manifest); }

std::string manifest_pretty_json(const ModpackManifest& manifest) { return json::encode_pretty(manifest); }

Status validate_modpack_manifest(const ModpackManifest& manifest) {
  if (manifest.format_version != 1) {
    return err("Unsupported modpack format version: " + std::to_string(manifest.format_version));
  }
  if (unicode::is_blank(manifest.name)) return err("Modpack manifest is missing a name");
  // Exactly 500 mods still pass; 501 are refused.
  if (manifest.mods.size() > kMaxManifestMods) {
    return err("Modpack exceeds maximum allowed mod count (" + std::to_string(kMaxManifestMods) + ")");
  }
  return {};
}

// The record's writer cannot fail, so neither can this; the Result keeps the
// operation's shape for its callers.
Result<std::string> manifest_hash(const ModpackManifest& manifest, std::optional<std::string_view> extra) {
  // The hash covers the record as encoded again, not the text it was read from, so spacing and key
  // order in the source do not alter it.
  codec::Sha256 digest;
  digest.update(manifest_compact_json(manifest));
  if (extra) digest.update(*extra);
  return digest.finish_hex();
}

}  // namespace hfm::modpack
