#pragma once
// The embedded page as both shells serve it: files found by request path, decompressed
// once and kept, and the content security policy sent with them.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace hfm::shell {

struct PageAsset {
  std::string_view mime;
  std::shared_ptr<const std::string> content;
};

// "/index.html", "/assets/app-1234.js"... Absent for a path that is not a page file, or
// for a file whose stored form cannot be decompressed.
std::optional<PageAsset> find_asset(std::string_view path);

// The policy of the page. `bridge_origin` is the origin the page's calls go to: the
// window's own scheme origin, or the browser mode's http://127.0.0.1:PORT.
std::string content_security_policy(std::string_view bridge_origin);

}  // namespace hfm::shell
