#pragma once
// Room codes: "hfm-p2p:" and the URL-safe base64 (no padding) of a compact JSON ticket
// {"addr":{"id","addrs"},"secret"} naming the host endpoint and the room secret.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "foundation/core/result.hpp"
#include "foundation/p2p/addr.hpp"

namespace hfm::p2p {

inline constexpr std::string_view kRoomCodePrefix = "hfm-p2p:";
inline constexpr std::size_t kRoomCodeMaxBytes = 4096;

using RoomSecret = std::array<std::uint8_t, 16>;

struct RoomTicket {
  p2pnet::EndpointAddr addr;
  RoomSecret secret{};

  bool operator==(const RoomTicket&) const = default;
};

// The ticket's compact JSON form, addresses sorted.
std::string room_ticket_to_json(const RoomTicket& ticket);
// One JSON value in the ticket's form, white space after it; the reader's error otherwise.
Result<RoomTicket> room_ticket_from_json(std::span<const std::uint8_t> bytes);
Result<RoomTicket> room_ticket_from_json(std::string_view text);

// "Failed to serialize P2P room ticket: {}" on failure.
Result<std::string> encode_room_code(const p2pnet::EndpointAddr& addr, const RoomSecret& secret);
// The pasted text into a ticket, or the user-facing message of the first check that fails.
Result<RoomTicket> parse_room_code(std::string_view text);

}  // namespace hfm::p2p
