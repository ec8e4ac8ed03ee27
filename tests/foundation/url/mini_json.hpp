/*
 * Parses JSON text into a tree of JsonValue nodes by recursive descent. read() takes one value and
 * insists that nothing but white space follows; value() chooses the form from the first character
 * and calls itself for nested items. All helpers move the one cursor i_, so each must leave it
 * just past what it consumed. Bad input throws std::runtime_error with the byte offset. The reader
 * only views the text, which must outlive it, while the returned values own their strings.
 */
#pragma once
// A small JSON reader for the URL conformance tables (strings, objects, arrays;
// numbers and literals are kept only as their kind). Lone surrogates read as U+FFFD,
// as a browser's string conversion would leave them.
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/core/ascii.hpp"
#include "foundation/core/utf8.hpp"

namespace hfm::url::testing {

// kind tells which field is filled: items for arrays, members for objects, str for the rest. For
// strings str is the decoded text; for numbers and literals it is the source text.
struct JsonValue {
  enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
  std::string str;
  std::vector<JsonValue> items;
  std::map<std::string, JsonValue> members;

  // A member whose value is JSON null still gives a non-null pointer, so callers can tell it from
  // an absent key. The pointer refers into members and lasts only as long as this value is left
  // unchanged.
  const JsonValue* get(const std::string& key) const {
    auto it = members.find(key);
    return it == members.end() ? nullptr : &it->second;
  }
  // Treats an absent key and a value of another kind alike, so a null "base" reads as no base.
  std::optional<std::string> get_string(const std::string& key) const {
    const JsonValue* v = get(key);
    if (v == nullptr || v->kind != Kind::String) return std::nullopt;
    return v->str;
  }
};

class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : s_(text) {}

  JsonValue read() {
    JsonValue v = value();
    ws();
    if (i_ != s_.size()) fail();
    return v;
  }

 private:
  [[noreturn]] void fail() { throw std::runtime_error("bad JSON at offset " + std::to_string(i_)); }
  void ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t')) ++i_;
  }
  // The '\0' returned at the end matches no expected character, so expect() fails there instead of
  // reading past the text.
  char peek() { return i_ < s_.size() ? s_[i_] : '\0'; }
  void expect(char c) {
    if (peek() != c) fail();
    ++i_;
  }

  JsonValue value() {
    ws();
    JsonValue v;
    char c = peek();
    if (c == '{') {
      v.kind = JsonValue::Kind::Object;
      ++i_;
      ws();
      // The empty object is handled here because the loop demands a key each time round, which
      // also makes {"a":1,} fail after the comma.
      if (peek() == '}') {
        ++i_;
        return v;
      }
      while (true) {
        ws();
        std::string key = string();
        ws();
        expect(':');
        // A repeated key replaces the earlier value.
        v.members[key] = value();
        ws();
        if (peek() == ',') {
          ++i_;
          continue;
        }
        expect('}');
        return v;
      }
    }
    if (c == '[') {
      v.kind = JsonValue::Kind::Array;
      ++i_;
      ws();
      if (peek() == ']') {
        ++i_;
        return v;
      }
      while (true) {
        v.items.push_back(value());
        ws();
        if (peek() == ',') {
          ++i_;
          continue;
        }
        expect(']');
        return v;
      }
    }
    if (c == '"') {
      v.kind = JsonValue::Kind::String;
      v.str = string();
      return v;
    }
    for (std::string_view lit : {"null", "true", "false"}) {
      // Near the end substr returns a shorter piece, which simply does not match.
      if (s_.substr(i_, lit.size()) == lit) {
        i_ += lit.size();
        v.kind = lit == "null" ? JsonValue::Kind::Null : JsonValue::Kind::Bool;
        v.str = std::string(lit);
        return v;
      }
    }
    std::size_t start = i_;
    while (i_ < s_.size() && std::string_view("+-0123456789.eE").find(s_[i_]) != std::string_view::npos) ++i_;
    // An empty run means that no value starts here; this also catches the end of input and the
    // bracket in [1,].
    if (start == i_) fail();
    v.kind = JsonValue::Kind::Number;
    v.str = std::string(s_.substr(start, i_ - start));
    return v;
  }

  unsigned hex4() {
    if (i_ + 4 > s_.size()) fail();
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
      const int d = ascii::hex_value(s_[i_++]);
      if (d < 0) fail();
      v = (v << 4) | static_cast<unsigned>(d);
    }
    return v;
  }

  std::string string() {
    expect('"');
    std::string out;
    while (true) {
      if (i_ >= s_.size()) fail();
      char c = s_[i_++];
      if (c == '"') return out;
      if (c != '\\') {
        // Bytes outside escapes are copied as they are, so UTF-8 text passes through.
        out += c;
        continue;
      }
      if (i_ >= s_.size()) fail();
      char e = s_[i_++];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          unsigned cp = hex4();
          if (cp >= 0xD800 && cp <= 0xDBFF && s_.substr(i_, 2) == "\\u") {
            std::size_t save = i_;
            i_ += 2;
            unsigned lo = hex4();
            if (lo >= 0xDC00 && lo <= 0xDFFF)
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            else
              i_ = save;
          }
          if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
          utf8::append(out, cp);
          break;
        }
        default:
          fail();
      }
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace hfm::url::testing
