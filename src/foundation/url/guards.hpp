#pragma once
// Guards for URLs that come from outside, and the host tests used by redirect policies.
#include <cstdint>
#include <string_view>

#include "foundation/core/result.hpp"
#include "foundation/url/url.hpp"

namespace hfm::url {

// Any http(s) URL with a host and no credentials (for opening in the browser).
Result<Url> validate_url(std::string_view text);
// validate_url, then https only.
Result<Url> validate_https_url(std::string_view text);
// validate_https_url, then a mod database host.
Result<Url> validate_mod_download_url(std::string_view text);
// validate_https_url, then an asset of `repository` ("owner/repo") on the release site.
Result<Url> validate_release_asset_url(std::string_view text, std::string_view repository);

// Host tests: true only for https URLs with a host and without credentials.
bool is_trusted_moddb_url(const Url& url);
bool is_trusted_release_download_url(const Url& url);

// True when the URL has no host, or its host is a local name or a private/local address.
bool is_local_or_private_host(const Url& url);
// A numeric address as a socket reports it ("10.0.0.1", "::1"): true when local or
// private, and for text that is not a plain address.
bool is_local_or_private_address(std::string_view address);
// Address given in host byte order (10.0.0.1 == 0x0A000001).
bool is_private_ipv4(std::uint32_t address);
// Eight 16-bit groups, most significant first.
bool is_private_ipv6(const std::uint16_t (&groups)[8]);

// Host with trailing dots removed and ASCII lower-cased.
std::string normalized_host(std::string_view host);

}  // namespace hfm::url
