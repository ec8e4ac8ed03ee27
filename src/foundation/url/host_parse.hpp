#pragma once
// Host parsing and serialisation (used by the URL parser and the host tests).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/url/url.hpp"

namespace hfm::url::detail {

struct ParsedHost {
  Url::HostKind kind = Url::HostKind::None;
  std::string text;  // serialised form
};

// Parses a host as the URL parser's host state sees it (brackets included for
// IPv6). `opaque` is set for non-special schemes. Error: the parser's message.
Result<ParsedHost> parse_host(std::string_view input, bool opaque);

// Domain to ASCII (UTS #46 with the URL Standard's options, plus the
// forbidden-domain-code-point and empty checks). Input is UTF-8.
Result<std::string> domain_to_ascii(std::string_view domain);

// The WHATWG IPv4 parser (hex, octal, fewer parts). nullopt on failure.
std::optional<std::uint32_t> parse_ipv4(std::string_view input);
// Whether the last label looks numeric, i.e. the host must be an IPv4 address.
bool ends_in_a_number(std::string_view input);
// The IPv6 parser, input without brackets.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input);

void append_ipv4(std::string& out, std::uint32_t address);
void append_ipv6(std::string& out, const std::array<std::uint16_t, 8>& groups);

}  // namespace hfm::url::detail
