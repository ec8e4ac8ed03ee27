// The four requests of the mod database API and the reading of their answers.
#include <string>

#include "foundation/core/ascii.hpp"
#include "foundation/core/limits.hpp"
#include "foundation/http/shared_clients.hpp"
#include "foundation/unicode/unicode.hpp"
#include "foundation/url/hosts.hpp"
#include "services/moddb/moddb.hpp"

namespace hfm::moddb {

namespace {

constexpr std::string_view kHex = ascii::kHexUpper;

// Plain ASCII ranges, independent of the locale: bytes of a multi-byte UTF-8 character fail the
// test and get escaped one by one.
bool is_alnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Takes an unsigned byte so that both indices stay within 0 to 15: 0xE9 splits into 14 and 9 and
// gives "%E9".
void append_escaped(std::string& out, unsigned char c) {
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}

// Builds the query pair by pair, with '&' placed only when something is there already. Keys are
// encoded too, so the brackets of "tagids[]" are escaped.
void append_pair(std::string& query, std::string_view key, std::string_view value) {
  if (!query.empty()) query += '&';
  query += form_urlencode(key);
  query += '=';
  query += form_urlencode(value);
}

}  // namespace

http::HttpClient build_moddb_client() {
  // The mod database's shared client falls back to the plain client and never fails. It
  // is made on the first request, so that start-up sets up no transport.
  return http::lazy_http_client([] {
    auto client = http::shared_client(http::SharedClient::ModDb);
    return client.ok() ? std::move(client).value() : http::build_fallback_http_client();
  });
}

ModDbState::ModDbState() : ModDbState(build_moddb_client()) {}
ModDbState::ModDbState(http::HttpClient c, Clock k) : client(std::move(c)), clock(std::move(k)) {}

std::string moddb_api_base() { return std::string(url::hosts::kModDbApiBase); }

std::string encode_path_segment(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    // '/' is not in the kept set, so an id stays one segment: "a/b" becomes "a%2Fb". Dots are
    // kept, which is why fetch_mod_detail refuses "." and ".." before it builds a URL.
    if (is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += ch;
    } else {
      append_escaped(out, c);
    }
  }
  return out;
}

std::string form_urlencode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    // Not interchangeable with encode_path_segment: here '*' is kept and '~' is escaped. A literal
    // '+' becomes "%2B", which keeps it distinct from a space.
    if (is_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      append_escaped(out, c);
    }
  }
  return out;
}

std::string mod_list_query(const std::vector<std::int64_t>& tag_ids, std::optional<std::int64_t> game_version,
                           const std::optional<std::string>& order) {
  std::string query;
  // The key is repeated for each tag, in the caller's order; search_cache_key sorts its own copy,
  // so the order matters only to the text of the request.
  for (std::int64_t id : tag_ids) append_pair(query, "tagids[]", std::to_string(id));
  if (game_version) append_pair(query, "gameversions[]", std::to_string(*game_version));
  if (order && !unicode::is_blank(*order)) append_pair(query, "orderby", *order);
  return query;
}

std::string mod_list_url(const std::vector<std::int64_t>& tag_ids, std::optional<std::int64_t> game_version,
                         const std::optional<std::string>& order) {
  std::string url = moddb_api_base() + "/mods";
  std::string query = mod_list_query(tag_ids, game_version, order);
  // With no filters and no order the query is empty, and the URL then carries no trailing '?'.
  if (!query.empty()) url += "?" + query;
  return url;
}

std::string mod_detail_url(std::string_view modid) {
  return moddb_api_base() + "/mod/" + encode_path_segment(modid);
}
std::string tags_url() { return moddb_api_base() + "/tags"; }
std::string game_versions_url() { return moddb_api_base() + "/gameversions"; }

// Parse and transport failures get the same prefix, so the caller sees one kind of message. The
// HTTP status is not looked at here; read_moddb_body judges it. No lock of the state is taken.
Result<http::Response> send_moddb_request(const ModDbState& state, const std::string& url_text,
                                          std::string_view send_failed) {
  auto parsed = url::parse(url_text);
  if (!parsed.ok()) return err(std::string(send_failed) + parsed.error());
  auto response = state.client.get(parsed.value());
  if (!response.ok()) return err(std::string(send_failed) + response.error());
  return response;
}

Result<std::string> read_moddb_body(http::Response& response, std::string_view label) {
  int status = response.status();
  // Checked before the body is read, so the content of an error answer is neither downloaded by
  // this function nor handed to the JSON parser.
  if (status < 200 || status > 299) return err("Mod DB returned HTTP " + response.status_text());
  http::BodyMessages messages{std::string(label) + " exceeds maximum response size",
                              "Failed reading " + std::string(label) + ": "};
  return response.read_body(limits::kModDbAnswer, messages);
}

}  // namespace hfm::moddb
