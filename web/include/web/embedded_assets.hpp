#pragma once
// The page's files as the build embedded them: each Brotli-compressed, served by the shells
// under its request path.
#include <cstddef>
#include <span>
#include <string_view>

namespace hfm::web {

struct Asset {
  std::string_view path;    // request path, e.g. "/index.html", "/assets/index-1a2b.js"
  std::string_view mime;    // Content-Type to serve it with
  std::string_view brotli;  // the file's bytes, Brotli-compressed
  std::size_t size;         // the file's uncompressed size in bytes
};

// Every embedded file, sorted by path.
std::span<const Asset> embedded_assets();

// The asset served at `path`, or nullptr.
const Asset* find_embedded_asset(std::string_view path);

}  // namespace hfm::web
