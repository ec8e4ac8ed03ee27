// Pasted room codes and the ticket JSON inside them: whatever parses encodes again to a
// code that parses to the same ticket.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "services/p2p/room_code.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)hfm::p2p::room_ticket_from_json(std::span<const std::uint8_t>(data, size));
  auto ticket = hfm::p2p::parse_room_code(text);
  if (!ticket.ok()) return 0;
  auto again = hfm::p2p::encode_room_code(ticket->addr, ticket->secret);
  if (!again.ok()) std::abort();
  auto reread = hfm::p2p::parse_room_code(again.value());
  if (!reread.ok() || !(reread.value() == ticket.value())) std::abort();
  return 0;
}
