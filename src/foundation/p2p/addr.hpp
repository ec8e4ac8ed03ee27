#pragma once
// Endpoint addresses: who an endpoint is (its Ed25519 public key) and where it can be
// reached (relay servers, direct UDP socket addresses, custom transports).
#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace hfm::p2pnet {

using EndpointId = std::array<std::uint8_t, 32>;

// True when the 32 bytes decode to a point of the Ed25519 curve (any order, the
// identity and small-order points included; the y coordinate is taken modulo p).
bool is_valid_ed25519_point(const EndpointId& key);

// An IPv4 or IPv6 address with a UDP port.
struct SocketAddr {
  bool v6 = false;
  std::array<std::uint8_t, 16> ip{};  // IPv4 in the first four bytes
  std::uint16_t port = 0;

  auto operator<=>(const SocketAddr&) const = default;
};

// "1.2.3.4:5" or "[2001:db8::1]:5".
std::optional<SocketAddr> parse_socket_addr(std::string_view text);
std::string format_socket_addr(const SocketAddr& a);
// An IP address text ("0.0.0.0", "::1") with a port.
std::optional<SocketAddr> socket_addr_of(const std::string& ip, std::uint16_t port);

struct RelayUrl {
  std::string url;  // normalised text form
  auto operator<=>(const RelayUrl&) const = default;
};
struct CustomAddr {
  std::uint64_t id = 0;
  std::vector<std::uint8_t> data;
  auto operator<=>(const CustomAddr&) const = default;
};

// Variant order is the sort order: relays, then IP addresses, then custom entries.
using TransportAddr = std::variant<RelayUrl, SocketAddr, CustomAddr>;

struct EndpointAddr {
  EndpointId id{};
  std::vector<TransportAddr> addrs;  // sorted, no repeats

  bool operator==(const EndpointAddr&) const = default;
};

// Sorts and removes repeats.
void normalise(std::vector<TransportAddr>& addrs);

}  // namespace hfm::p2pnet
