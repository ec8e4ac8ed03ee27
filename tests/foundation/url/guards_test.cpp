// URL guards and host tests: messages in their order, and which hosts count as
// trusted or local.
#include "foundation/url/guards.hpp"

#include <gtest/gtest.h>

#include <string>

#include "foundation/url/hosts.hpp"

namespace hfm::url {
namespace {

using Guard = Result<Url> (*)(std::string_view);

// One table row for a guard; ok decides whether result is compared with the href or with the error
// message.
struct GuardCase {
  const char* input;
  const char* result;  // the returned href, or the message
  bool ok;
};

// Runs each input through the guard and compares the full text of the outcome. ASSERT_EQ returns
// from this helper only, so a row with the wrong outcome skips the rest of its own table while the
// calling test carries on with its next one.
void run_guard(Guard guard, std::initializer_list<GuardCase> cases) {
  for (const GuardCase& c : cases) {
    auto r = guard(c.input);
    // The ternary reads the href only when there is a value and the error only when there is none.
    ASSERT_EQ(r.ok(), c.ok) << c.input << ": " << (r.ok() ? r->href() : r.error());
    EXPECT_EQ(r.ok() ? r->href() : r.error(), c.result) << c.input;
  }
}

TEST(UrlGuards, ValidateUrlChecksInOrder) {
  // Where a row could fail several checks, the message shows which comes first: the mailto row
  // contains an @ but is refused for its scheme. A user name alone or a password alone is enough
  // for the credentials message. The accepted rows expect the parser's normal form: outer white
  // space gone, host in lower case or Punycode, and /a/./b/../c reduced to /a/c.
  run_guard(validate_url,
            {
                {" \t\xE2\x80\x83 ", "URL cannot be empty", false},  // U+2003 is Unicode white space
                {"example.com", "Invalid URL: relative URL without a base", false},
                {"https://exa mple.com/", "Invalid URL: invalid domain character", false},
                {"ftp://files.example/", "Only http:// and https:// URLs are allowed", false},
                {"mailto:someone@example.com", "Only http:// and https:// URLs are allowed", false},
                {"https://user@example.com/", "URLs with embedded credentials are not allowed", false},
                {"https://:secret@example.com/", "URLs with embedded credentials are not allowed", false},
                {"\xE2\x80\x83 http://Example.com \n", "http://example.com/", true},
                {"https://b\xC3\xBC"
                 "cher.example/a/./b/../c",
                 "https://xn--bcher-kva.example/a/c", true},
            });
}

TEST(UrlGuards, HttpsAndModDownloadGuards) {
  // The second row gains a slash because success returns the parsed href, not the input text.
  run_guard(validate_https_url, {
                                    {"http://example.com/", "Only https:// URLs are allowed", false},
                                    {"https://example.com", "https://example.com/", true},
                                });
  // Only subdomains pass. The bare domain, a name that merely ends in the same letters and a name
  // that has the domain in its middle are all refused, so the match needs the leading dot and must
  // sit at the end of the host. One trailing root dot is accepted and stays in the returned href.
  run_guard(
      validate_mod_download_url,
      {
          {"http://cdn.hollowfen.net/a.zip", "Only https:// URLs are allowed", false},
          {"https://cdn.hollowfen.net/files/a.zip", "https://cdn.hollowfen.net/files/a.zip", true},
          {"https://CDN.Hollowfen.NET./a.zip", "https://cdn.hollowfen.net./a.zip", true},
          {"https://mirror.hollowfen.net/a.zip", "https://mirror.hollowfen.net/a.zip", true},
          {"https://hollowfen.net/a.zip", "Mod download URL must originate from *.hollowfen.net", false},
          {"https://evilhollowfen.net/a.zip", "Mod download URL must originate from *.hollowfen.net", false},
          {"https://cdn.hollowfen.net.evil.example/a.zip",
           "Mod download URL must originate from *.hollowfen.net", false},
      });
}

TEST(UrlGuards, ReleaseAssetUrlMustBeUnderTheRepositorysDownloads) {
  const std::string repo(hosts::kReleaseRepository);
  // The refusals follow the order scheme, host, path. In the dot-segment row three ".." remove
  // download, releases and the repository name, leaving /hollowfen/x/y. The download-extra row
  // shows that the path prefix must end at a slash. The accepted row keeps its capitals, since the
  // parser lower-cases the host but not the path.
  const GuardCase cases[] = {
      {"https://github.com/Hollowfen/Hollowfen-Mod-Manager/releases/download/v1.3.0/setup.exe",
       "https://github.com/Hollowfen/Hollowfen-Mod-Manager/releases/download/v1.3.0/setup.exe", true},
      {"http://github.com/hollowfen/hollowfen-mod-manager/releases/download/v1/a",
       "Only https:// URLs are allowed", false},
      {"https://objects.githubusercontent.com/hollowfen/hollowfen-mod-manager/releases/download/v1/a",
       "Release asset URL must be hosted on github.com", false},
      {"https://github.com/other/repo/releases/download/v1/a",
       "Release asset URL does not match the official repository", false},
      // Dot segments are resolved by the parser, so the escape attempt lands elsewhere.
      {"https://github.com/hollowfen/hollowfen-mod-manager/releases/download/../../../x/y",
       "Release asset URL does not match the official repository", false},
      {"https://github.com/hollowfen/hollowfen-mod-manager/releases/download-extra/a",
       "Release asset URL does not match the official repository", false},
  };
  for (const GuardCase& c : cases) {
    // Called directly because the second argument does not fit the Guard pointer that run_guard
    // takes.
    auto r = validate_release_asset_url(c.input, repo);
    ASSERT_EQ(r.ok(), c.ok) << c.input << ": " << (r.ok() ? r->href() : r.error());
    EXPECT_EQ(r.ok() ? r->href() : r.error(), c.result) << c.input;
  }
}

TEST(UrlGuards, HostTestsAcceptOnlyPlainHttpsOnTheirHosts) {
  struct Case {
    const char* url;
    bool moddb;
    bool release;
  };
  // Each row fixes the answer of both predicates, so a host accepted by one is also shown to be
  // refused by the other. Accepting objects and release-assets but not raw under
  // githubusercontent.com means that a suffix match would be too wide for release downloads.
  const Case cases[] = {
      {"https://mods.hollowfen.net/api/mods", true, false},
      {"https://cdn.hollowfen.net./f.zip", true, false},
      {"http://cdn.hollowfen.net/f.zip", false, false},
      {"https://u:p@cdn.hollowfen.net/f.zip", false, false},
      {"https://hollowfen.net/", false, false},
      {"https://github.com/a", false, true},
      {"https://OBJECTS.githubusercontent.com/a", false, true},
      {"https://release-assets.githubusercontent.com/a", false, true},
      {"https://api.github.com/repos", false, false},
      {"https://raw.githubusercontent.com/a", false, false},
      {"http://github.com/a", false, false},
  };
  for (const Case& c : cases) {
    auto u = parse(c.url);
    // The predicates take a parsed Url, so a row that does not parse must end the test before u is
    // dereferenced.
    ASSERT_TRUE(u.ok()) << c.url;
    EXPECT_EQ(is_trusted_moddb_url(*u), c.moddb) << c.url;
    EXPECT_EQ(is_trusted_release_download_url(*u), c.release) << c.url;
  }
}

TEST(UrlGuards, LocalOrPrivateHosts) {
  const std::pair<const char*, bool> cases[] = {
      {"https://LOCALHOST./", true},
      {"https://api.localhost/", true},
      {"https://printer.local/", true},
      {"https://db.corp.internal/", true},
      {"https://localhost.example/", false},
      {"https://mylocal/", false},
      {"https://notlocal.com/", false},
      {"https://10.1.2.3/", true},
      {"https://100.64.0.1/", true},
      {"https://100.128.0.1/", false},
      {"https://169.254.1.1/", true},
      {"https://172.31.255.255/", true},
      {"https://172.32.0.1/", false},
      {"https://192.0.0.8/", true},
      {"https://192.0.2.1/", true},
      {"https://198.19.255.255/", true},
      {"https://198.20.0.1/", false},
      {"https://203.0.113.9/", true},
      {"https://224.0.0.1/", true},
      {"https://0.0.0.0/", true},
      {"https://0.1.2.3/", false},
      {"https://240.0.0.1/", false},
      {"https://255.255.255.255/", true},
      {"https://8.8.8.8/", false},
      {"https://0x7f000001/", true},  // 127.0.0.1 in a number form the parser accepts
      {"https://2130706433/", true},
      {"https://[::1]/", true},
      {"https://[::]/", true},
      {"https://[fd00::1]/", true},
      {"https://[fe80::1]/", true},
      {"https://[ff02::1]/", true},
      {"https://[::ffff:192.168.1.1]/", true},
      {"https://[::ffff:8.8.8.8]/", false},
      {"https://[::10.0.0.1]/", true},
      {"https://[2001:4860:4860::8888]/", false},
      {"file:///etc/passwd", true},
      {"mailto:x", true},
      {"foo://10.0.0.1/", true},
      {"foo://public.example/", false},
  };
  for (const auto& [text, local] : cases) {
    auto u = parse(text);
    ASSERT_TRUE(u.ok()) << text;
    EXPECT_EQ(is_local_or_private_host(*u), local) << text;
  }
}

// Connected addresses as the socket layer writes them; anything else fails closed.
TEST(UrlGuards, LocalOrPrivateAddresses) {
  const std::pair<const char*, bool> cases[] = {
      {"8.8.8.8", false},        {"127.0.0.1", true}, {"10.0.0.1", true},   {"172.16.0.1", true},
      {"2001:db8::1", false},    {"::1", true},       {"fe80::1", true},    {"::ffff:10.0.0.1", true},
      {"::ffff:8.8.8.8", false}, {"", true},          {"0x7f000001", true}, {"fe80::1%eth0", true},
      {"localhost", true},
  };
  for (const auto& [text, local] : cases) EXPECT_EQ(is_local_or_private_address(text), local) << text;
}

}  // namespace
}  // namespace hfm::url
