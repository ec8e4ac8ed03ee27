/*
 * Turns a room ticket into the text players paste and back again. Encoding copies the ticket into
 * the types of `form`, whose codecs write compact JSON, and then wraps that in base64 behind the
 * prefix. Parsing runs the same steps backwards and stops at the first one that fails. Addresses
 * are normalised in both directions, so their order in memory or in a received code does not
 * matter.
 */
#include "services/p2p/room_code.hpp"

#include <optional>
#include <vector>

#include "foundation/codec/base64.hpp"
#include "foundation/codec/hex.hpp"
#include "foundation/json/json.hpp"
#include "foundation/unicode/unicode.hpp"
#include "foundation/url/url.hpp"

namespace hfm::p2p {

// The JSON forms of the ticket's parts; kept apart from the in-memory types so that the
// wire form is stated in one place.
namespace form {

// Wrapping the key in a type of its own lets Codec<form::Id> write it as one string instead of an
// array of numbers.
struct Id {
  p2pnet::EndpointId key{};
};
// Has no json_record, because its JSON key depends on which address kind the variant holds;
// Codec<form::Entry> handles that by hand.
struct Entry {
  p2pnet::TransportAddr addr;
};
struct Custom {
  std::uint64_t id = 0;
  std::vector<std::uint8_t> data;
};
struct Secret {
  RoomSecret bytes{};
};
struct Addr {
  Id id;
  std::vector<Entry> addrs;
};
struct Ticket {
  Addr addr;
  Secret secret;
};

inline auto json_record(json::Tag<Custom>) {
  return json::record<Custom>("CustomAddr", json::field("id", &Custom::id),
                              json::field("data", &Custom::data));
}
// The quoted field names are the wire form. Renaming one would make codes that are already shared
// unreadable.
inline auto json_record(json::Tag<Addr>) {
  return json::record<Addr>("EndpointAddr", json::field("id", &Addr::id), json::field("addrs", &Addr::addrs));
}
inline auto json_record(json::Tag<Ticket>) {
  return json::record<Ticket>("RoomTicket", json::field("addr", &Ticket::addr),
                              json::field("secret", &Ticket::secret));
}

// RFC 4648 base32 without padding, either case; the unused low bits must be zero.
std::optional<std::vector<std::uint8_t>> base32_decode(std::string_view text) {
  std::vector<std::uint8_t> out;
  // Holds the bits not yet written out, at most 7 between characters. "MY" is 12 and 24: the
  // buffer becomes 408 with 10 bits, 408 >> 2 gives the byte 102, and the 2 bits left are zero.
  // "MZ" gives 409, leaves a 1 behind and is refused.
  unsigned buffer = 0;
  int bits = 0;
  for (char ch : text) {
    int v;
    if (ch >= 'A' && ch <= 'Z') {
      v = ch - 'A';
    } else if (ch >= 'a' && ch <= 'z') {
      v = ch - 'a';
    } else if (ch >= '2' && ch <= '7') {
      // The digits follow the 26 letters: '2' is 26 and '7' is 31.
      v = ch - '2' + 26;
    } else {
      return std::nullopt;
    }
    buffer = (buffer << 5) | static_cast<unsigned>(v);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(buffer >> bits));
      buffer &= (1u << bits) - 1;
    }
  }
  // A length no base32 text has leaves 5 or more bits over.
  if (bits >= 5 || buffer != 0) return std::nullopt;
  return out;
}

// The length decides the encoding. 32 bytes take 64 characters in hex but 52 in base32, so 64
// characters are read as hex only, and in lower case only; 64 base32 characters would hold 40
// bytes and could not be a key anyway.
std::optional<p2pnet::EndpointId> parse_id(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  if (text.size() == 64) {
    auto nibble = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      return -1;
    };
    for (std::size_t i = 0; i < 64; i += 2) {
      int hi = nibble(text[i]), lo = nibble(text[i + 1]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // "a3" gives 10 << 4 | 3, which is 163.
      bytes.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
  } else {
    auto decoded = base32_decode(text);
    if (!decoded) return std::nullopt;
    bytes = std::move(*decoded);
  }
  // Base32 text of another length decodes without error, even to no bytes, so the size must be
  // settled before the copy into the fixed array.
  if (bytes.size() != 32) return std::nullopt;
  p2pnet::EndpointId id{};
  std::copy(bytes.begin(), bytes.end(), id.begin());
  // Not every 32-byte value is a point on the curve, so a key can have the right length and still
  // be refused.
  if (!p2pnet::is_valid_ed25519_point(id)) return std::nullopt;
  return id;
}

}  // namespace form
}  // namespace hfm::p2p

namespace hfm::json {

using namespace hfm::p2p;

template <>
struct Codec<form::Id> {
  static std::string_view expecting() { return "an Ed25519 public key in hex or base32"; }
  static void read(detail::TextReader& r, form::Id& out) {
    std::string text = r.read_string(expecting());
    auto id = form::parse_id(text);
    // The reader's fail calls must not return: the line after this one dereferences `id` without
    // another test.
    if (!id) r.fail_invalid_value(detail::unexpected_string(text), expecting());
    out.key = *id;
  }
  static void write(Writer& w, const form::Id& id) {
    // Always hex, so a key that was read as base32 comes out in the other form when the ticket is
    // written again.
    w.string_value(
        codec::hex_encode(std::string_view(reinterpret_cast<const char*>(id.key.data()), id.key.size())));
  }
};

template <>
struct Codec<form::Entry> {
  static std::string_view expecting() { return "an object with one key of Relay, Ip or Custom"; }
  static void read(detail::TextReader& r, form::Entry& out) {
    int c = r.peek_ws();
    if (c < 0) r.fail_eof_value();
    if (c != '{') r.fail_invalid_type(expecting());
    r.enter();
    r.eat();
    bool first = true;
    std::string key;
    // No first key means an empty object, which names no address kind.
    if (!r.next_key(first, key))
      r.fail_in_map("invalid type: empty map, expected " + std::string(expecting()));
    r.object_colon();
    if (key == "Relay") {
      std::string text = r.read_string("a relay URL");
      auto parsed = url::parse(text);
      if (!parsed.ok()) r.fail_invalid_value(detail::unexpected_string(text), "a relay URL");
      // Keeps the parser's normal form rather than the received spelling, so two spellings of one
      // URL can compare equal.
      out.addr = p2pnet::RelayUrl{parsed->href()};
    } else if (key == "Ip") {
      std::string text = r.read_string("a socket address");
      auto parsed = p2pnet::parse_socket_addr(text);
      if (!parsed) r.fail_invalid_value(detail::unexpected_string(text), "a socket address");
      out.addr = *parsed;
    } else if (key == "Custom") {
      form::Custom custom;
      Codec<form::Custom>::read(r, custom);
      out.addr = p2pnet::CustomAddr{custom.id, std::move(custom.data)};
    } else {
      r.fail_data("unknown variant `" + key + "`, expected one of `Relay`, `Ip`, `Custom`");
    }
    r.leave();
    r.end_map();
  }
  static void write(Writer& w, const form::Entry& e) {
    w.begin_object();
    if (const auto* relay = std::get_if<p2pnet::RelayUrl>(&e.addr)) {
      w.key("Relay");
      w.string_value(relay->url);
    } else if (const auto* ip = std::get_if<p2pnet::SocketAddr>(&e.addr)) {
      w.key("Ip");
      w.string_value(p2pnet::format_socket_addr(*ip));
    } else {
      // The last alternative needs no test; std::get would throw if the variant held anything
      // else.
      const auto& custom = std::get<p2pnet::CustomAddr>(e.addr);
      w.key("Custom");
      Codec<form::Custom>::write(w, form::Custom{custom.id, custom.data});
    }
    w.end_object();
  }
};

template <>
struct Codec<form::Secret> {
  static std::string_view expecting() { return "an array of length 16"; }
  static void read(detail::TextReader& r, form::Secret& out) {
    int c = r.peek_ws();
    if (c < 0) r.fail_eof_value();
    if (c != '[') r.fail_invalid_type(expecting());
    r.enter();
    r.eat();
    bool first = true;
    std::size_t n = 0;
    while (r.next_element(first)) {
      std::uint8_t b = 0;
      Codec<std::uint8_t>::read(r, b);
      // Elements past the end are read and counted but not stored. An array of 17 therefore fails
      // below with its true length instead of writing beyond the 16 bytes.
      if (n < out.bytes.size()) out.bytes[n] = b;
      ++n;
    }
    r.leave();
    r.eat();
    if (n != out.bytes.size()) {
      r.fail_data("invalid length " + std::to_string(n) + ", expected " + std::string(expecting()));
    }
  }
  static void write(Writer& w, const form::Secret& s) {
    w.begin_array();
    for (std::uint8_t b : s.bytes) w.uint_value(b);
    w.end_array();
  }
};

}  // namespace hfm::json

namespace hfm::p2p {

std::string room_ticket_to_json(const RoomTicket& ticket) {
  form::Ticket t;
  t.addr.id.key = ticket.addr.id;
  // A copy, because normalising changes the order and the caller's ticket is const.
  auto addrs = ticket.addr.addrs;
  p2pnet::normalise(addrs);
  for (auto& a : addrs) t.addr.addrs.push_back(form::Entry{std::move(a)});
  t.secret.bytes = ticket.secret;
  return json::encode_compact(t);
}

Result<RoomTicket> room_ticket_from_json(std::string_view text) {
  HFM_TRY(form::Ticket t, json::decode_json<form::Ticket>(text));
  RoomTicket ticket;
  ticket.addr.id = t.addr.id.key;
  for (auto& e : t.addr.addrs) ticket.addr.addrs.push_back(std::move(e.addr));
  // The sender may list addresses in any order, and RoomTicket's equality compares them in
  // sequence.
  p2pnet::normalise(ticket.addr.addrs);
  ticket.secret = t.secret.bytes;
  return ticket;
}

Result<RoomTicket> room_ticket_from_json(std::span<const std::uint8_t> bytes) {
  return room_ticket_from_json(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Result<std::string> encode_room_code(const p2pnet::EndpointAddr& addr, const RoomSecret& secret) {
  // Our writer cannot fail on these types; the Result keeps callers ready for one that can.
  std::string json = room_ticket_to_json(RoomTicket{addr, secret});
  return std::string(kRoomCodePrefix) + codec::base64_encode(json, codec::kBase64UrlSafeNoPad);
}

Result<RoomTicket> parse_room_code(std::string_view text) {
  std::string_view code = unicode::trim(text);
  // Tested before any decoding, so oversized text costs no more than the trim. The limit includes
  // the prefix: 4096 bytes leave 4088 base64 characters, or 3066 bytes of JSON.
  if (code.size() > kRoomCodeMaxBytes) return err("Room Code exceeds maximum allowed length");
  if (!code.starts_with(kRoomCodePrefix)) return err("Invalid Room Code: expected 'hfm-p2p:' prefix");
  auto bytes = codec::base64_decode(code.substr(kRoomCodePrefix.size()), codec::kBase64UrlSafeNoPad);
  if (!bytes.ok()) return err("Invalid Room Code encoding: " + bytes.error());
  auto ticket = room_ticket_from_json(bytes.value());
  if (!ticket.ok()) return err("Invalid Room Code payload: " + ticket.error());
  return ticket;
}

}  // namespace hfm::p2p
