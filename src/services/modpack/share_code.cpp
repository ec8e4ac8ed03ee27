/*
 * Packs a manifest into one line of text and unpacks it again. Encoding goes from compact JSON
 * through raw deflate and URL-safe base64 to the prefixed code, and decoding reverses those steps.
 * Both directions validate the manifest and apply the same size limits.
 */
#include "foundation/codec/base64.hpp"
#include "foundation/codec/deflate.hpp"
#include "foundation/fs/bounded_read.hpp"
#include "foundation/unicode/unicode.hpp"
#include "services/modpack/modpack.hpp"

namespace hfm::modpack {

Result<std::string> encode_share_code(const ModpackManifest& manifest) {
  // The decoder's limits, so that no code is made that its import refuses.
  HFM_TRY_STATUS(validate_modpack_manifest(manifest));
  const std::string json = manifest_compact_json(manifest);
  // The decoder caps the inflated text at this same size.
  if (json.size() > kMaxManifestBytes)
    return err(limits::exceeds_message("Share code manifest", kMaxManifestBytes));
  codec::RawDeflater deflater(9);
  if (Status written = deflater.write(json); !written.ok()) {
    return err("Failed to compress modpack manifest: " + written.error());
  }
  auto compressed = deflater.finish();
  if (!compressed.ok()) return err("Failed to finish compression: " + compressed.error());
  std::string code(kShareCodePrefix);
  codec::base64_append(code, compressed.value(), codec::kBase64UrlSafeNoPad);
  // The limit includes the prefix: 524288 less 5 leaves 524283 characters, which hold at most
  // 393212 compressed bytes.
  if (code.size() > kMaxShareCodeBytes) {
    return err("Share code exceeds maximum allowed length (" + std::to_string(kMaxShareCodeBytes) +
               " bytes)");
  }
  return code;
}

Result<ModpackManifest> decode_share_code(std::string_view text) {
  const std::string_view code = unicode::trim(text);
  // Measured after trimming, so white space around a pasted code does not count, and before
  // decoding, so an overlong text costs no further work.
  if (code.size() > kMaxShareCodeBytes) return err("Share code exceeds maximum allowed length");
  if (!code.starts_with(kShareCodePrefix)) return err("Invalid share code: expected 'hfm1:' prefix");
  auto compressed = codec::base64_decode(code.substr(kShareCodePrefix.size()), codec::kBase64UrlSafeNoPad);
  if (!compressed.ok()) return err("Invalid share code encoding: " + compressed.error());
  // Inflation stops one byte past the limit, so a small code cannot expand without bound.
  HFM_TRY(std::string json,
          fs::read_inflated_limited(compressed.value(), kMaxManifestBytes, "Share code manifest"));
  auto manifest = parse_manifest_json(json);
  if (!manifest.ok()) return err("Failed to parse modpack manifest: " + manifest.error());
  HFM_TRY_STATUS(validate_modpack_manifest(manifest.value()));
  return manifest;
}

}  // namespace hfm::modpack
