// Parts of the parser's interface that the conformance tables do not look at:
// host kinds, port defaults, an empty versus an absent query or fragment, messages.
#include "foundation/url/url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace hfm::url {
namespace {

using Kind = Url::HostKind;

// The expected view of one parsed URL. For query and fragment, nullopt means the part is absent
// and "" means its mark is there with nothing after it.
struct Shape {
  const char* input;
  Kind kind;
  const char* host;
  std::optional<std::uint16_t> port;
  std::uint16_t port_or_default;
  std::optional<std::string_view> query;
  std::optional<std::string_view> fragment;
  bool opaque_path;
};

TEST(UrlParse, ReportsHostKindPortAndOptionalParts) {
  const Shape cases[] = {
      {"https://Example.COM:443/a?b#c", Kind::Domain, "example.com", std::nullopt, 443, "b", "c", false},
      {"http://h:8080/?#", Kind::Domain, "h", 8080, 8080, "", "", false},
      {"wss://h/", Kind::Domain, "h", std::nullopt, 443, std::nullopt, std::nullopt, false},
      {"http://0x7f.1/", Kind::IPv4, "127.0.0.1", std::nullopt, 80, std::nullopt, std::nullopt, false},
      {"http://[0:0:0:0:0:ffff:192.168.1.1]/", Kind::IPv6, "[::ffff:c0a8:101]", std::nullopt, 80,
       std::nullopt, std::nullopt, false},
      {"file:///C:/x", Kind::Empty, "", std::nullopt, 0, std::nullopt, std::nullopt, false},
      {"foo://h:7/", Kind::Opaque, "h", 7, 7, std::nullopt, std::nullopt, false},
      {"mailto:x?y", Kind::None, "", std::nullopt, 0, "y", std::nullopt, true},
  };
  for (const Shape& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = parse(c.input);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->host_kind(), c.kind);
    EXPECT_EQ(r->has_host(), c.kind != Kind::None);
    EXPECT_EQ(r->host(), c.host);
    EXPECT_EQ(r->port(), c.port);
    EXPECT_EQ(r->port_or_default(), c.port_or_default);
    EXPECT_EQ(r->query(), c.query);
    EXPECT_EQ(r->fragment(), c.fragment);
    EXPECT_EQ(r->has_opaque_path(), c.opaque_path);
  }
}

TEST(UrlParse, ResolvesRedirectTargetsAgainstTheRequestedUrl) {
  auto base = parse("https://mods.example/api/mod/12?x=1");
  ASSERT_TRUE(base.ok());
  // Resolution starts from the directory of the base path: "../x" drops 12 and then mod, leaving
  // /api/x. The input "?y#z" keeps the whole path and replaces only the query, after its outer
  // white space is removed.
  const std::pair<const char*, const char*> cases[] = {
      {"/files/a b.zip", "https://mods.example/files/a%20b.zip"},
      {"//cdn.example/f.zip", "https://cdn.example/f.zip"},
      {"../x", "https://mods.example/api/x"},
      {"http://other.example/", "http://other.example/"},
      {"  \t?y#z ", "https://mods.example/api/mod/12?y#z"},
  };
  for (const auto& [input, href] : cases) {
    // Each input is resolved against the same base, not against the result before it.
    auto r = parse(input, &base.value());
    ASSERT_TRUE(r.ok()) << input << ": " << r.error();
    EXPECT_EQ(r->href(), href) << input;
  }
}

TEST(UrlParse, FailuresCarryTheParsersMessage) {
  // Several rows sit just past a limit: port 65536 does not fit in 16 bits, 0x100000000 does not
  // fit in 32, and nine groups are one more than an IPv6 address holds. Hosts are percent-decoded
  // before they are checked: %25 becomes a forbidden percent sign, and %ff an ill-formed byte that
  // gets the same message as U+FFFD.
  const std::pair<const char*, const char*> cases[] = {
      {"example.com/path", "relative URL without a base"},
      {"https://", "empty host"},
      {"http://user@/", "empty host"},
      {"http://h:65536/", "invalid port number"},
      {"http://h:8o/", "invalid port number"},
      {"http://1.2.3.256/", "invalid IPv4 address"},
      {"http://0x100000000/", "invalid IPv4 address"},
      {"http://[::1/", "invalid IPv6 address"},
      {"http://[1:2:3:4:5:6:7:8:9]/", "invalid IPv6 address"},
      {"http://a<b/", "invalid domain character"},
      {"http://%25/", "invalid domain character"},
      {"http://\xEF\xBF\xBD.com/", "invalid international domain name"},
      {"http://%ff.com/", "invalid international domain name"},
  };
  for (const auto& [input, message] : cases) {
    auto r = parse(input);
    // The href is read only when the assertion fails, which is when r holds a value.
    ASSERT_FALSE(r.ok()) << input << " parsed as " << r->href();
    EXPECT_EQ(r.error(), message) << input;
  }
  // The base has an opaque path with no segments to resolve "y" against, so the message differs
  // from the one for a missing base.
  auto opaque = parse("mailto:x");
  ASSERT_TRUE(opaque.ok());
  auto r = parse("y", &opaque.value());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "relative URL with a cannot-be-a-base base");
}

TEST(UrlParse, IllFormedUtf8ReadsAsReplacementCharacter) {
  // FF can never start a sequence and C3 lacks its second byte. Each becomes one U+FFFD, whose
  // bytes EF BF BD are then percent-encoded in the path and in the query.
  auto r = parse("https://h/\xFF?\xC3");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->href(), "https://h/%EF%BF%BD?%EF%BF%BD");
}

}  // namespace
}  // namespace hfm::url
