/*
 * Turns a request path into page content. lookup finds the stored form, decompress expands it, and
 * find_asset keeps the result in a process-wide map, so later requests share one string. With
 * HFM_HAVE_WEB_ASSETS the files come from the embedded table; without it a single built-in page
 * answers "/index.html".
 */
#include "lib/assets.hpp"

#include <brotli/decode.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <span>

#ifdef HFM_HAVE_WEB_ASSETS
#include "web/embedded_assets.hpp"
#endif

namespace hfm::shell {

namespace {

// Holds views, not copies: the data behind them must outlive it, and `mime` even goes on to
// find_asset's caller.
struct Stored {
  std::string_view mime;
  std::span<const std::uint8_t> brotli;  // empty with `plain` set: stored as is
  std::size_t size = 0;
  std::string_view plain;
};

#ifndef HFM_HAVE_WEB_ASSETS
// Stands in when the build carries no page at all.
constexpr std::string_view kFallbackIndex =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"UTF-8\"><title>Hollowfen Mod "
    "Manager</title></head><body><div id=\"root\">Hollowfen Mod Manager</div></body></html>";
#endif

std::optional<Stored> lookup(std::string_view path) {
#ifdef HFM_HAVE_WEB_ASSETS
  for (const auto& a : hfm::web::embedded_assets()) {
    if (std::string_view(a.path) == path) {
      Stored s;
      s.mime = a.mime;
      s.brotli = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(a.brotli.data()),
                                               a.brotli.size());
      s.size = a.size;
      return s;
    }
  }
  return std::nullopt;
#else
  if (path != "/index.html") return std::nullopt;
  Stored s;
  s.mime = "text/html; charset=utf-8";
  s.plain = kFallbackIndex;
  s.size = kFallbackIndex.size();
  return s;
#endif
}

std::shared_ptr<const std::string> decompress(const Stored& s) {
  if (s.brotli.empty()) return std::make_shared<const std::string>(s.plain);
  std::string out(s.size, '\0');
  // Passed in as the room in `out`, handed back as the number of bytes written.
  std::size_t decoded = s.size;
  auto rc = BrotliDecoderDecompress(s.brotli.size(), s.brotli.data(), &decoded,
                                    reinterpret_cast<std::uint8_t*>(out.data()));
  // The length must match exactly: 90 bytes decoded where the table says 100 is a failure too.
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || decoded != s.size) return nullptr;
  return std::make_shared<const std::string>(std::move(out));
}

}  // namespace

std::optional<PageAsset> find_asset(std::string_view path) {
  static std::mutex mu;
  static std::map<std::string, std::shared_ptr<const std::string>, std::less<>> cache;
  // Unknown paths leave here, so made-up requests cannot grow the cache.
  auto stored = lookup(path);
  if (!stored) return std::nullopt;
  // Held while decompressing, so simultaneous first requests for a file do the work once.
  std::lock_guard lock(mu);
  auto it = cache.find(path);
  if (it == cache.end()) {
    auto content = decompress(*stored);
    // A failure is not cached; the next request tries again.
    if (!content) return std::nullopt;
    it = cache.emplace(std::string(path), std::move(content)).first;
  }
  return PageAsset{stored->mime, it->second};
}

std::string content_security_policy(std::string_view bridge_origin) {
  std::string csp =
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
      "img-src 'self' https: data:; font-src 'self' data:; connect-src 'self' ipc:";
  // The origin extends connect-src, so that must still be the last directive in `csp` here.
  if (!bridge_origin.empty()) {
    csp += ' ';
    csp += bridge_origin;
  }
  csp += "; object-src 'none'; frame-src 'none'; base-uri 'none'; form-action 'none'";
  return csp;
}

}  // namespace hfm::shell
