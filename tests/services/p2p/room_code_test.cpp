// Room codes as pasted by players: every check of the reader in order, the JSON forms
// a ticket may take, and the writer's canonical output.
#include "services/p2p/room_code.hpp"

#include <gtest/gtest.h>

#include <string>

#include "foundation/codec/base64.hpp"

namespace hfm::p2p {
namespace {

// RFC 8032's first test key.
constexpr const char* kKeyHex = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
// The same 32 bytes in base32. Its 52 characters carry 260 bits for a 256-bit key, so the low four
// bits of the last character are unused and must be zero.
constexpr const char* kKeyBase32 = "25njqamcweflpvkl73j4szahhihoc4xt3ktcgjnpaingr5yhkena";
constexpr const char* kSecret = "[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15]";

std::string code_of(const std::string& json) {
  return "hfm-p2p:" + codec::base64_encode(json, codec::kBase64UrlSafeNoPad);
}
// The arguments are pasted in as they are: the id gets quotes, while addrs and secret must be JSON
// text already. That lets callers build tickets that are wrong in a single place.
std::string ticket_json(const std::string& id, const std::string& addrs = "[]",
                        const std::string& secret = kSecret) {
  return R"({"addr":{"id":")" + id + R"(","addrs":)" + addrs + R"(},"secret":)" + secret + "}";
}

RoomTicket sample() {
  RoomTicket t;
  t.addr.id = {};
  t.addr.id[0] = 0xd7;  // any point will do for the writer; the reader checks it
  auto v6 = p2pnet::parse_socket_addr("[2001:db8::5]:40001");
  auto v4 = p2pnet::parse_socket_addr("198.51.100.7:40001");
  // The addresses are out of order on purpose, so that the round trip shows the writer sorting
  // them.
  t.addr.addrs = {*v6, p2pnet::RelayUrl{"https://relay.example/"}, *v4, p2pnet::CustomAddr{7, {1, 2, 255}}};
  // The bytes run from 250 to 255 and start over: i = 6 gives 250 again and i = 15 gives 253.
  // Every value has three digits and fits in a byte.
  for (int i = 0; i < 16; ++i) t.secret[i] = static_cast<std::uint8_t>(250 + i % 6);
  return t;
}

TEST(RoomCode, ReaderChecksInOrder) {
  const std::string good = code_of(ticket_json(kKeyHex));
  struct Case {
    std::string input;
    std::string want;  // "" when the code must parse, else the message's start
  };
  // The inputs follow the reader's order: length, prefix, base64, then JSON. The 4097 x's lack the
  // prefix too, yet the length is what gets reported. The text e30 decodes to {}. In e31 the last
  // symbol has value 53, binary 110101, and its lowest bit belongs to no byte, so the symbol is
  // refused. The + in e3+9 belongs to the standard alphabet, not the URL-safe one.
  const Case cases[] = {
      {good, ""},
      {" \t" + good + "\r\n", ""},
      {"\xe2\x80\x83" + good + "\xc2\xa0", ""},  // Unicode white space on both ends
      {std::string(4097, 'x'), "Room Code exceeds maximum allowed length"},
      {"HFM-P2P:" + good.substr(8), "Invalid Room Code: expected 'hfm-p2p:' prefix"},
      {"hfm-p2p", "Invalid Room Code: expected 'hfm-p2p:' prefix"},
      {"", "Invalid Room Code: expected 'hfm-p2p:' prefix"},
      {"hfm-p2p:", "Invalid Room Code payload: EOF while parsing a value at line 1 column 0"},
      {"hfm-p2p:e30=", "Invalid Room Code encoding: Invalid padding"},
      {"hfm-p2p:e3+9", "Invalid Room Code encoding: Invalid symbol 43, offset 2."},
      {"hfm-p2p:e3 9", "Invalid Room Code encoding: Invalid symbol 32, offset 2."},
      {"hfm-p2p:e30ab", "Invalid Room Code encoding: Invalid input length: 5"},
      {"hfm-p2p:e31", "Invalid Room Code encoding: Invalid last symbol 49, offset 2."},
      {"hfm-p2p:e30", "Invalid Room Code payload: missing field `addr`"},
  };
  for (const auto& c : cases) {
    auto got = parse_room_code(c.input);
    if (c.want.empty()) {
      EXPECT_TRUE(got.ok()) << c.input << ": " << (got.ok() ? "" : got.error());
    } else {
      ASSERT_FALSE(got.ok()) << c.input;
      // Just the start is compared, since parser messages may go on with a line and column.
      EXPECT_EQ(got.error().rfind(c.want, 0), 0u) << c.input << " -> " << got.error();
    }
  }
  // 4096 bytes pass the length test (and then fail on the prefix).
  EXPECT_EQ(parse_room_code(std::string(4096, 'x')).error(), "Invalid Room Code: expected 'hfm-p2p:' prefix");
}

TEST(RoomCode, PayloadForms) {
  const std::string zero_id(64, '0');
  // Well-formed hex of the right length that is still refused, because these bytes do not decode
  // to a point on the curve.
  const std::string bad_point = "02" + std::string(62, '0');
  struct Case {
    std::string json;
    bool ok;
  };
  // Base32 ids may be in either case, but hex ids must be lower case. Unknown keys are skipped,
  // keys may come in any order, and arrays may replace the objects if the values are in field
  // order. The secret needs exactly 16 numbers from 0 to 255. Each address is an object with a
  // single known key, so one naming both Relay and Ip fails.
  const Case cases[] = {
      {ticket_json(kKeyHex), true},
      {ticket_json(kKeyBase32), true},
      {ticket_json("25NJQAMCWEFLPVKL73J4SZAHHIHOC4XT3KTCGJNPAINGR5YHKENA"), true},
      {ticket_json(zero_id), true},  // the identity's encoding is a point
      {ticket_json(bad_point), false},
      {ticket_json("D75A980182B10AB7D54BFED3C964073A0EE172F3DAA62325AF021A68F707511A"), false},
      {ticket_json(std::string(kKeyBase32).substr(0, 51)), false},
      {ticket_json(std::string(kKeyBase32).substr(0, 51) + "b"), false},  // unused bits set
      {ticket_json(kKeyHex).insert(1, R"("room":{"deep":[1]},)"), true},
      {R"({"secret":)" + std::string(kSecret) + R"(,"addr":{"addrs":[],"id":")" + kKeyHex + R"("}})", true},
      {R"([[")" + std::string(kKeyHex) + R"(",[]],)" + kSecret + "]", true},
      {ticket_json(kKeyHex).insert(1, R"("addr":1,)"), false},  // key twice
      {ticket_json(kKeyHex) + " \n", true},
      {ticket_json(kKeyHex) + "x", false},
      {ticket_json(kKeyHex, "[]", "[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14]"), false},
      {ticket_json(kKeyHex, "[]", "[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16]"), false},
      {ticket_json(kKeyHex, "[]", "[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,256]"), false},
      {ticket_json(kKeyHex, R"([{"Relay":"https://r.example/"},{"Ip":"[::1]:9"},{"Ip":"10.0.0.1:9"}])"),
       true},
      {ticket_json(kKeyHex, R"([{"Custom":{"id":18446744073709551615,"data":[0,255]}}])"), true},
      {ticket_json(kKeyHex, R"(["https://r.example/"])"), false},
      {ticket_json(kKeyHex, R"([{"Dns":"x"}])"), false},
      {ticket_json(kKeyHex, R"([{"Relay":"https://r.example/","Ip":"10.0.0.1:9"}])"), false},
      {ticket_json(kKeyHex, R"([{"Relay":"not a url"}])"), false},
      {ticket_json(kKeyHex, R"([{"Ip":"10.0.0.1"}])"), false},
      {ticket_json(kKeyHex, R"([{"Ip":"::1:9"}])"), false},
      {ticket_json(kKeyHex, R"([{"Ip":"10.0.0.1:65536"}])"), false},
      {std::string(200, '[') + std::string(200, ']'), false},
  };
  for (const auto& c : cases) {
    auto got = parse_room_code(code_of(c.json));
    EXPECT_EQ(got.ok(), c.ok) << c.json << " -> " << (got.ok() ? "parsed" : got.error());
    if (!got.ok()) {
      // The prefix proves that the refusal came from the JSON stage and not from the length,
      // prefix or base64 checks before it.
      EXPECT_EQ(got.error().rfind("Invalid Room Code payload: ", 0), 0u) << got.error();
    }
  }
}

TEST(RoomCode, RoundTripIsCanonical) {
  RoomTicket t = sample();
  t.addr.id = {};  // the all-zero key is a valid point
  auto code = encode_room_code(t.addr, t.secret);
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(code->find_first_of("=+/"), std::string::npos);
  // t still has its addresses in sample()'s order here, so the sorted output is the writer's own
  // work: relay, IPv4, IPv6, then custom.
  EXPECT_EQ(room_ticket_to_json(t),
            R"({"addr":{"id":")" + std::string(64, '0') +
                R"(","addrs":[{"Relay":"https://relay.example/"},{"Ip":"198.51.100.7:40001"},)"
                R"({"Ip":"[2001:db8::5]:40001"},{"Custom":{"id":7,"data":[1,2,255]}}]},)"
                R"("secret":[250,251,252,253,254,255,250,251,252,253,254,255,250,251,252,253]})");
  auto back = parse_room_code(*code);
  ASSERT_TRUE(back.ok()) << back.error();
  // The parsed ticket comes back sorted, so t has to be brought into the same order before the two
  // are compared.
  p2pnet::normalise(t.addr.addrs);
  EXPECT_EQ(*back, t);
  // Repeats collapse and any order reads back sorted.
  auto repeated = room_ticket_from_json(ticket_json(
      kKeyHex,
      R"([{"Ip":"10.0.0.1:9"},{"Relay":"https://b.example/"},{"Ip":"10.0.0.1:9"},{"Relay":"https://a.example/"}])"));
  ASSERT_TRUE(repeated.ok()) << repeated.error();
  ASSERT_EQ(repeated->addr.addrs.size(), 3u);
  EXPECT_EQ(std::get<p2pnet::RelayUrl>(repeated->addr.addrs[0]).url, "https://a.example/");
}

}  // namespace
}  // namespace hfm::p2p
