// Runs the web-platform-tests URL tables against the parser.
#include <gtest/gtest.h>

#include <fstream>
#include <initializer_list>
#include <iostream>
#include <set>
#include <sstream>
#include <string>

#include "foundation/url/mini_json.hpp"
#include "foundation/url/url.hpp"

namespace hfm::url {
namespace {

using testing::JsonReader;
using testing::JsonValue;

// Joins its parts in one call. The views may point into temporaries, which live until the calling
// expression ends.
std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out.append(p);
  return out;
}

JsonValue load_table(const std::string& name) {
  // Binary mode keeps the bytes of the table unchanged on every platform.
  std::ifstream f(cat({HFM_TEST_DATA_DIR, "/url/", name}), std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  // Copying through rdbuf() leaves the state flags of f alone, so this reports a file that did not
  // open. The test is not ended here; the empty text then makes read() throw.
  EXPECT_TRUE(f.good() || f.eof()) << name;
  return JsonReader(ss.str()).read();
}

// Compares exactly, so it needs the lower-cased result of leading_scheme. The answer decides
// whether a differing row fails the test or is only printed.
bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// The scheme the input starts with (lower-cased), or "" when it has none.
std::string leading_scheme(std::string_view in) {
  std::string s;
  std::size_t i = 0;
  while (i < in.size() && static_cast<unsigned char>(in[i]) <= 0x20) ++i;
  for (; i < in.size(); ++i) {
    char c = in[i];
    // Tabs and line breaks inside the scheme are passed over, as in URL parsing: "ht\ntp:" gives
    // "http".
    if (c == '\t' || c == '\n' || c == '\r') continue;
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (c == ':') return s;
    // The first character must be a letter; digits, plus, minus and dot are allowed only after it.
    // So "/a:b" has no scheme although a colon follows.
    if (!alpha && (s.empty() || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) return "";
    s += static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c);
  }
  return "";
}

// An absent port gives "". The parser also reports a scheme's default port as absent, so https
// with :443 gives "" too.
std::string join_port(const Url& u) { return u.port() ? std::to_string(*u.port()) : ""; }

// The URL API's view of a parsed URL, field by field as the table names them.
std::string field(const Url& u, const std::string& name) {
  if (name == "href") return u.href();
  if (name == "origin") return u.origin();
  if (name == "protocol") return cat({u.scheme(), ":"});
  if (name == "username") return std::string(u.username());
  if (name == "password") return std::string(u.password());
  if (name == "hostname") return std::string(u.host());
  if (name == "port") return join_port(u);
  if (name == "host") return u.port() ? cat({u.host(), ":", join_port(u)}) : std::string(u.host());
  if (name == "pathname") return std::string(u.path());
  // The API shows an absent query and an empty one both as "", so a lone "?" must not appear here.
  // The hash follows the same rule.
  if (name == "search") return u.query() && !u.query()->empty() ? cat({"?", *u.query()}) : "";
  if (name == "hash") return u.fragment() && !u.fragment()->empty() ? cat({"#", *u.fragment()}) : "";
  // This text is put in place of a value so that a misspelt field name shows up as a difference.
  return cat({"<unknown field ", name, ">"});
}

// Returns "" when the case passes, else a description of the difference.
std::string run_case(const JsonValue& c) {
  // Needs a row with a string "input"; the optional is dereferenced without a check.
  std::string input = *c.get_string("input");
  auto base_text = c.get_string("base");
  // Only the presence of the key counts, not its value.
  bool want_failure = c.get("failure") != nullptr;
  std::optional<Url> base;
  if (base_text) {
    auto b = parse(*base_text);
    // A base that does not parse satisfies a row that expects failure, since the input then cannot
    // be resolved.
    if (!b.ok()) return want_failure ? "" : cat({"base failed: ", b.error()});
    base = std::move(b.value());
  }
  auto r = parse(input, base ? &*base : nullptr);
  if (want_failure) return r.ok() ? cat({"expected failure, got ", r->href()}) : "";
  if (!r.ok()) return cat({"unexpected failure: ", r.error()});
  std::string diff;
  for (const char* name : {"href", "origin", "protocol", "username", "password", "host", "hostname", "port",
                           "pathname", "search", "hash"}) {
    auto want = c.get_string(name);
    // Fields that the row leaves out are not compared.
    if (!want) continue;
    std::string got = field(*r, name);
    if (got != *want) diff += cat({name, ": got '", got, "' want '", *want, "'; "});
  }
  // The serialised form must read back as itself (redirect targets are re-parsed).
  auto again = parse(r->href());
  if (!again.ok() || again->href() != r->href()) diff += "href does not parse back to itself; ";
  return diff;
}

TEST(UrlConformance, SpecialSchemeCasesOfTheUrlTablePass) {
  JsonValue table = load_table("urltestdata.json");
  int special_total = 0, special_pass = 0, other_total = 0, other_pass = 0;
  for (const JsonValue& c : table.items) {
    // The table mixes plain strings, used as remarks, with its case objects.
    if (c.kind != JsonValue::Kind::Object) continue;
    std::string input = *c.get_string("input");
    std::string scheme = leading_scheme(input);
    // A relative input is parsed by the rules of its base, so "//x" with an http base belongs to
    // the special group.
    if (scheme.empty() && c.get_string("base")) scheme = leading_scheme(*c.get_string("base"));
    // A relative input without a base is a plain failure case, whatever its text.
    bool special = scheme.empty() || is_special_scheme(scheme);
    std::string diff = run_case(c);
    if (special) {
      // Differences in this group fail the test; those in the other group are only counted and
      // printed.
      ++special_total;
      if (diff.empty())
        ++special_pass;
      else
        ADD_FAILURE() << "input '" << input << "' base '" << c.get_string("base").value_or("null")
                      << "': " << diff;
    } else {
      ++other_total;
      if (diff.empty())
        ++other_pass;
      else
        std::cout << "[non-special differs] input '" << input << "': " << diff << "\n";
    }
  }
  std::cout << "special-scheme cases: " << special_pass << "/" << special_total << "\n"
            << "other cases: " << other_pass << "/" << other_total << "\n";
  // Keeps the test from passing on a table that was cut short or came up nearly empty.
  EXPECT_GT(special_total, 500);
}

// Inputs whose expected result needs IDNA mapping data newer than the ICU in use.
const std::set<std::string> kNeedsNewerIdnaData = {
    "\xE1\xBA\x9E.com",         // U+1E9E
    "\xE1\xBA\x9E.foo.com",     // U+1E9E
    "\xD3\x80.com",             // U+04C0
    "\xE2\x86\x83.com",         // U+2183
    "look\xE1\xA0\x8Eout.net",  // U+180E
    "look\xE2\x81\xABout.net",  // U+206B
    "\xF0\xAF\xA1\xA8.com",     // U+2F868, mapped to U+36FC
};

TEST(UrlConformance, ToAsciiTablePasses) {
  JsonValue table = load_table("toascii.json");
  int total = 0, pass = 0;
  for (const JsonValue& c : table.items) {
    if (c.kind != JsonValue::Kind::Object) continue;
    std::string input = *c.get_string("input");
    auto want = c.get_string("output");  // absent (null) means the host is refused
    bool known = kNeedsNewerIdnaData.count(input) != 0;
    // The input stands as the host between a fixed scheme and path, so any character that ends the
    // host early changes the path or the href.
    auto r = parse(cat({"https://", input, "/x"}));
    std::string diff;
    if (!want && r.ok()) diff = cat({"expected failure, got ", r->href()});
    if (want && !r.ok()) diff = cat({"unexpected failure: ", r.error()});
    // Comparing host, path and href together catches input that spills out of the host even when
    // the host itself looks right.
    if (want && r.ok() &&
        (r->host() != *want || r->path() != "/x" || r->href() != cat({"https://", *want, "/x"})))
      diff = cat({"got ", r->href()});
    ++total;
    if (diff.empty()) {
      ++pass;
      // Keeps the list current: a listed input that starts to pass fails the test until it is
      // removed. One that still differs adds to total but not to pass and is otherwise tolerated.
      EXPECT_FALSE(known) << "now passes, drop it from the known list: " << input;
    } else if (!known) {
      ADD_FAILURE() << "input '" << input << "': " << diff;
    }
  }
  std::cout << "to-ASCII cases: " << pass << "/" << total << "\n";
}

}  // namespace
}  // namespace hfm::url
