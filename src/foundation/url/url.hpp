#pragma once
// A WHATWG URL Standard parser. A parsed URL keeps its serialised form (href) and
// the offsets of its parts, so every accessor is a view into one string.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/core/result.hpp"

namespace hfm::url {

class Url {
 public:
  enum class HostKind { None, Domain, IPv4, IPv6, Opaque, Empty };

  Url() = default;

  const std::string& href() const { return href_; }
  // Without the trailing ':'.
  std::string_view scheme() const { return part(0, scheme_end_); }
  std::string_view username() const { return part(username_start_, username_end_); }
  std::string_view password() const { return part(password_start_, password_end_); }
  bool has_credentials() const { return !username().empty() || !password().empty(); }

  bool has_host() const { return host_kind_ != HostKind::None; }
  // Serialised host: domain (ASCII), dotted IPv4, "[v6]", opaque host; empty if none.
  std::string_view host() const { return part(host_start_, host_end_); }
  HostKind host_kind() const { return host_kind_; }

  // The explicit port, absent when none was given or it is the scheme's default.
  std::optional<std::uint16_t> port() const { return port_; }
  // The explicit port, else the scheme's default (443 for https, 0 when the scheme has none).
  std::uint16_t port_or_default() const;

  // Serialised path ("/a/b" for hierarchical paths, the text itself for opaque ones).
  std::string_view path() const { return part(path_start_, path_end_); }
  bool has_opaque_path() const { return opaque_path_; }
  // Without the leading '?' / '#'.
  std::optional<std::string_view> query() const;
  std::optional<std::string_view> fragment() const;

  bool is_special() const { return special_; }
  // "scheme://host[:port]" for http(s)/ws(s)/ftp; "null" for opaque origins.
  std::string origin() const;

 private:
  friend class Builder;
  std::string_view part(std::uint32_t b, std::uint32_t e) const {
    return std::string_view(href_).substr(b, e - b);
  }

  std::string href_;
  std::uint32_t scheme_end_ = 0;
  std::uint32_t username_start_ = 0, username_end_ = 0;
  std::uint32_t password_start_ = 0, password_end_ = 0;
  std::uint32_t host_start_ = 0, host_end_ = 0;
  std::uint32_t path_start_ = 0, path_end_ = 0;
  std::uint32_t query_start_ = 0;     // index after '?', meaningful when has_query_
  std::uint32_t fragment_start_ = 0;  // index after '#', meaningful when has_fragment_
  std::optional<std::uint16_t> port_;
  HostKind host_kind_ = HostKind::None;
  bool special_ = false;
  bool opaque_path_ = false;
  bool has_query_ = false;
  bool has_fragment_ = false;
};

// Parses input (absolute, or relative to base when base is given). The error is the
// parser's own description of the fault, e.g. "relative URL without a base".
Result<Url> parse(std::string_view input, const Url* base = nullptr);

// Decodes every valid %XX escape; anything else is kept as it stands.
std::string percent_decode(std::string_view text);

// Scheme default port (80, 443, 21...), or nullopt for schemes without one.
std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace hfm::url
