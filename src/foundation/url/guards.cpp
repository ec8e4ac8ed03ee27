/*
 * Decides whether URLs and addresses from outside fit a given use, judging scheme, credentials,
 * host and path. The validators form a chain: text is trimmed and parsed, held to http(s) with a
 * host and no credentials, then to https, then to certain hosts or a repository path, and the
 * first failing step returns its error. The host tests work on an already parsed Url and its text
 * alone; no name is resolved here. Names are compared through normalized_host, so ASCII case and
 * trailing dots make no difference.
 */
#include "foundation/url/guards.hpp"

#include <array>
#include <string>

#include "foundation/unicode/unicode.hpp"
#include "foundation/url/host_parse.hpp"
#include "foundation/url/hosts.hpp"

namespace hfm::url {
namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  // The size test comes first because the subtraction would wrap around for an s shorter than the
  // suffix.
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool is_local_name(std::string_view name) {
  // Expects a name already passed through normalized_host. The dot in each suffix keeps a name
  // such as "mylocal" from matching.
  return name == "localhost" || ends_with(name, ".localhost") || ends_with(name, ".local") ||
         ends_with(name, ".internal");
}

// A host test accepts only https URLs that have a host and no credentials.
bool is_plain_https(const Url& url) {
  return url.scheme() == "https" && url.username().empty() && url.password().empty() && url.has_host();
}

// Strict dotted-decimal IPv4 text: four parts of 1-3 digits, each at most 255.
std::optional<std::uint32_t> parse_dotted_ipv4(std::string_view s) {
  std::uint32_t address = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (s.empty() || s.front() != '.') return std::nullopt;
      s.remove_prefix(1);
    }
    std::size_t digits = 0;
    unsigned value = 0;
    while (digits < s.size() && s[digits] >= '0' && s[digits] <= '9' && digits < 3)
      value = value * 10 + static_cast<unsigned>(s[digits++] - '0');
    // A leading zero is refused because the text would be ambiguous: detail::parse_ipv4 reads
    // "010" as octal 8, while this loop would read 10. A lone "0" passes.
    if (digits == 0 || value > 255 || (digits > 1 && s[0] == '0')) return std::nullopt;
    s.remove_prefix(digits);
    address = (address << 8) | value;
  }
  // A fourth digit is left unread by the digit loop; it fails the dot test of the next part or,
  // after the last part, this one.
  if (!s.empty()) return std::nullopt;
  return address;
}

bool is_private_ipv6_text(std::string_view bracketed) {
  // A URL's IPv6 host is serialised with brackets, but parse_ipv6 takes the text without them, so
  // a surrounding pair is removed first.
  std::string_view inner = bracketed;
  if (inner.size() >= 2 && inner.front() == '[' && inner.back() == ']')
    inner = inner.substr(1, inner.size() - 2);
  auto groups = detail::parse_ipv6(inner);
  if (!groups) return false;
  std::uint16_t g[8];
  for (std::size_t i = 0; i < 8; ++i) g[i] = (*groups)[i];
  return is_private_ipv6(g);
}

}  // namespace

std::string normalized_host(std::string_view host) {
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  return unicode::ascii_lower(host);
}

bool is_private_ipv4(std::uint32_t a) {
  auto in_block = [a](std::uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
  return a == 0 || a == 0xFFFFFFFFu || in_block(0x0A000000u, 8) ||  // 10.0.0.0/8
         in_block(0x7F000000u, 8) ||                                // 127.0.0.0/8
         in_block(0xAC100000u, 12) ||                               // 172.16.0.0/12
         in_block(0xC0A80000u, 16) ||                               // 192.168.0.0/16
         in_block(0xA9FE0000u, 16) ||                               // 169.254.0.0/16
         in_block(0x64400000u, 10) ||                               // 100.64.0.0/10
         in_block(0xC0000000u, 24) ||                               // 192.0.0.0/24
         in_block(0xC0000200u, 24) ||                               // 192.0.2.0/24
         in_block(0xC6336400u, 24) ||                               // 198.51.100.0/24
         in_block(0xCB007100u, 24) ||                               // 203.0.113.0/24
         in_block(0xC6120000u, 15) ||                               // 198.18.0.0/15
         in_block(0xE0000000u, 4);                                  // 224.0.0.0/4
}

bool is_private_ipv6(const std::uint16_t (&g)[8]) {
  bool first_five_zero = g[0] == 0 && g[1] == 0 && g[2] == 0 && g[3] == 0 && g[4] == 0;
  if (first_five_zero && g[5] == 0 && g[6] == 0 && (g[7] == 0 || g[7] == 1)) return true;  // :: and ::1
  if ((g[0] & 0xFE00) == 0xFC00) return true;                                              // fc00::/7
  if ((g[0] & 0xFFC0) == 0xFE80) return true;                                              // fe80::/10
  if ((g[0] & 0xFF00) == 0xFF00) return true;                                              // ff00::/8
  if (first_five_zero && (g[5] == 0 || g[5] == 0xFFFF))
    return is_private_ipv4((static_cast<std::uint32_t>(g[6]) << 16) | g[7]);
  return false;
}

bool is_local_or_private_host(const Url& url) {
  switch (url.host_kind()) {
    case Url::HostKind::None:
    case Url::HostKind::Empty:
      return true;
    case Url::HostKind::IPv4: {
      auto v4 = detail::parse_ipv4(url.host());
      // Host text that does not parse counts as private.
      return !v4 || is_private_ipv4(*v4);
    }
    case Url::HostKind::IPv6:
      return is_private_ipv6_text(url.host());
    case Url::HostKind::Domain:
    case Url::HostKind::Opaque:
      break;
  }
  std::string name = normalized_host(url.host());
  if (name.empty() || is_local_name(name)) return true;
  // Catches dotted addresses that the URL parser did not class as IPv4. "10.0.0.1.." ends in an
  // empty label, so it is parsed as a domain, but normalized_host strips both dots and leaves a
  // private address.
  if (auto v4 = parse_dotted_ipv4(name)) return is_private_ipv4(*v4);
  return is_private_ipv6_text(name);
}

bool is_local_or_private_address(std::string_view address) {
  if (auto v4 = parse_dotted_ipv4(address)) return is_private_ipv4(*v4);
  auto groups = detail::parse_ipv6(address);
  if (!groups) return true;
  std::uint16_t g[8];
  for (std::size_t i = 0; i < 8; ++i) g[i] = (*groups)[i];
  return is_private_ipv6(g);
}

Result<Url> validate_url(std::string_view text) {
  // Goes further than parse, which drops only C0 controls and ASCII spaces at the ends; a pasted
  // no-break space is removed here.
  std::string_view trimmed = unicode::trim(text);
  if (trimmed.empty()) return err("URL cannot be empty");
  auto parsed = parse(trimmed);
  if (!parsed.ok()) return err("Invalid URL: " + parsed.error());
  // A reference into parsed, so the value that is checked is the very one returned below.
  Url& url = parsed.value();
  if (url.scheme() != "http" && url.scheme() != "https")
    return err("Only http:// and https:// URLs are allowed");
  if (!url.has_host()) return err("URL is missing a host");
  if (!url.username().empty() || !url.password().empty())
    return err("URLs with embedded credentials are not allowed");
  return parsed;
}

Result<Url> validate_https_url(std::string_view text) {
  HFM_TRY(Url url, validate_url(text));
  if (url.scheme() != "https") return err("Only https:// URLs are allowed");
  return url;
}

bool is_trusted_moddb_url(const Url& url) {
  if (!is_plain_https(url)) return false;
  std::string host = normalized_host(url.host());
  if (host == hosts::kModDbApiHost || host == hosts::kModDbFileHost) return true;
  // Matches sub-domains only. The size test demands at least one character before the dot, which
  // also keeps the index in the next test within the string; the dot test turns away a longer name
  // that merely ends in the same letters.
  return host.size() > hosts::kGameDomain.size() + 1 && ends_with(host, hosts::kGameDomain) &&
         host[host.size() - hosts::kGameDomain.size() - 1] == '.';
}

Result<Url> validate_mod_download_url(std::string_view text) {
  HFM_TRY(Url url, validate_https_url(text));
  if (!is_trusted_moddb_url(url))
    return err(std::string("Mod download URL must originate from *.").append(hosts::kGameDomain));
  return url;
}

bool is_trusted_release_download_url(const Url& url) {
  if (!is_plain_https(url)) return false;
  std::string host = normalized_host(url.host());
  return host == hosts::kReleaseWebHost || host == hosts::kReleaseAssetHost ||
         host == hosts::kReleaseAssetHost2;
}

Result<Url> validate_release_asset_url(std::string_view text, std::string_view repository) {
  HFM_TRY(Url url, validate_https_url(text));
  if (normalized_host(url.host()) != hosts::kReleaseWebHost)
    return err(std::string("Release asset URL must be hosted on ").append(hosts::kReleaseWebHost));
  std::string_view path = url.path();
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t slash = path.find('/', start);
    // Takes the text up to the next slash, or up to the end of the path for the last segment.
    // Whole segments are compared, so a name like "a..b" is not a match.
    std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (path.substr(start, end - start) == "..")
      return err("Release asset URL contains invalid path segments");
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // Both sides are lower-cased, so the repository matches in any ASCII case, while the returned
  // URL keeps its own spelling. The slash after the repository name anchors the match: for
  // "owner/repo", a path under "/owner/repo2/" is refused.
  const std::string prefix = unicode::ascii_lower("/" + std::string(repository) + "/releases/download/");
  const std::string lowered = unicode::ascii_lower(path);
  if (lowered.compare(0, prefix.size(), prefix) != 0)
    return err("Release asset URL does not match the official repository");
  return url;
}

}  // namespace hfm::url
