/*
 * Parses URL text, alone or against a base, into a Url whose parts are offsets into one serialised
 * string. parse cleans the input and runs a state machine over its bytes that fills a Record, with
 * the relative and file states copying what they need from the base. Builder then writes the
 * Record out in order and notes where each part begins and ends; the accessors cut their results
 * from that string. An error ends the parse at once and no partial Url is returned.
 */
#include "foundation/url/url.hpp"

#include <limits>
#include <string>
#include <utility>

#include "foundation/core/ascii.hpp"
#include "foundation/core/utf8.hpp"
#include "foundation/url/host_parse.hpp"
#include "foundation/url/percent.hpp"

namespace hfm::url {

using detail::EncodeSet;

namespace {

constexpr const char* kRelativeWithoutBase = "relative URL without a base";
constexpr const char* kRelativeWithOpaqueBase = "relative URL with a cannot-be-a-base base";
constexpr const char* kEmptyHost = "empty host";
constexpr const char* kInvalidPort = "invalid port number";
constexpr const char* kTooLong = "URLs more than 4 GB are not supported";

// Takes an int so that the -1 which stands for the end of input can be passed and fails the test.
bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
using ascii::lower;

bool special_scheme(std::string_view s) {
  // Compares exactly, so the scheme must be lower-cased first, as the scheme states of parse do.
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

bool is_windows_drive_letter(std::string_view s) {
  // Accepts the old "C|" form too; the Path state rewrites it to "C:" where it is the first
  // segment of a file URL.
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}
bool starts_with_drive_letter(std::string_view s) {
  // The letter must be a whole segment: "C:" and "C:/x" count, "C:x" does not.
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

constexpr bool ieq(std::string_view a, std::string_view b) { return ascii::iequals(a, b); }
// The path keeps escapes as written, so an escaped dot has to be recognised here; otherwise
// "%2e%2e" would be stored as an ordinary segment.
bool is_single_dot(std::string_view s) { return s == "." || ieq(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || ieq(s, ".%2e") || ieq(s, "%2e.") || ieq(s, "%2e%2e");
}

bool is_c0_or_space(unsigned char c) { return c <= 0x20; }
bool is_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }

// The URL record while it is being parsed. A hierarchical path is kept in its
// serialised form: every segment preceded by '/'.
struct Record {
  std::string scheme;
  bool special = false;  // cached special_scheme(scheme)
  std::string username;
  std::string password;
  // None means no authority at all, as in "mailto:x". Empty still writes "//" with nothing after
  // it, as file URLs without a host do.
  Url::HostKind host_kind = Url::HostKind::None;
  std::string host;
  std::optional<std::uint16_t> port;
  std::string path;
  bool opaque_path = false;
  bool has_query = false;
  std::string query;
  bool has_fragment = false;
  std::string fragment;

  bool path_empty() const { return path.empty(); }
  // Single segment path: exactly one '/'.
  std::string_view first_segment() const {
    if (path.empty()) return {};
    std::size_t next = path.find('/', 1);
    return std::string_view(path).substr(1, next == std::string::npos ? std::string::npos : next - 1);
  }
  bool single_segment() const { return !path.empty() && path.find('/', 1) == std::string::npos; }
  void shorten_path() {
    // Keeps a lone drive letter, so ".." in a file URL cannot climb above "/C:".
    if (scheme == "file" && single_segment() && is_normalized_drive_letter(first_segment())) return;
    // "/a/b" becomes "/a" and "/a" becomes the empty path; an empty path stays empty.
    std::size_t last = path.rfind('/');
    if (last != std::string::npos) path.resize(last);
  }
  void push_segment(std::string_view seg) {
    // An empty segment adds just the slash, which is how a path gets its trailing '/'.
    path += '/';
    path += seg;
  }
};

enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment
};

}  // namespace

// Serialises a Record into a Url, recording where each part lies in href.
class Builder {
 public:
  static Url build(Record&& r) {
    Url u;
    std::string& h = u.href_;
    // The 16 covers the punctuation and port: ':', "//", ':', '@', ':', five digits, '?' and '#'
    // come to 13.
    h.reserve(r.scheme.size() + r.username.size() + r.password.size() + r.host.size() + r.path.size() +
              r.query.size() + r.fragment.size() + 16);
    h += r.scheme;
    u.scheme_end_ = static_cast<std::uint32_t>(h.size());
    h += ':';
    u.special_ = r.special;
    u.host_kind_ = r.host_kind;
    auto pos = [&] { return static_cast<std::uint32_t>(h.size()); };
    if (r.host_kind != Url::HostKind::None) {
      h += "//";
      u.username_start_ = pos();
      h += r.username;
      u.username_end_ = pos();
      // An empty password loses its colon, so "user:@h" is written as "user@h"; the two equal
      // offsets then make the password read as empty.
      if (!r.password.empty()) {
        h += ':';
        u.password_start_ = pos();
        h += r.password;
        u.password_end_ = pos();
      } else {
        u.password_start_ = u.password_end_ = pos();
      }
      if (!r.username.empty() || !r.password.empty()) h += '@';
      u.host_start_ = pos();
      h += r.host;
      u.host_end_ = pos();
      if (r.port) {
        h += ':';
        h += std::to_string(*r.port);
      }
    } else {
      // Without an authority these parts are empty ranges at the current position, so reading them
      // still gives valid offsets.
      u.username_start_ = u.username_end_ = u.password_start_ = u.password_end_ = pos();
      u.host_start_ = u.host_end_ = pos();
      // Keeps a path that starts with "//" from reading as an authority.
      if (!r.opaque_path && r.path.size() > 1 && r.path[0] == '/' && r.path[1] == '/') h += "/.";
    }
    u.port_ = r.port;
    // Taken after a possible "/." has been written, so that the guard is in href but not part of
    // the path.
    u.path_start_ = pos();
    h += r.path;
    u.path_end_ = pos();
    u.opaque_path_ = r.opaque_path;
    u.has_query_ = r.has_query;
    if (r.has_query) {
      h += '?';
      u.query_start_ = pos();
      h += r.query;
    }
    u.has_fragment_ = r.has_fragment;
    if (r.has_fragment) {
      h += '#';
      u.fragment_start_ = pos();
      h += r.fragment;
    }
    return u;
  }

  static void copy_authority(Record& r, const Url& base) {
    r.username.assign(base.username());
    r.password.assign(base.password());
    r.host_kind = base.host_kind();
    r.host.assign(base.host());
    r.port = base.port();
  }
};

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::uint16_t Url::port_or_default() const {
  if (port_) return *port_;
  // A scheme without a default port gives 0.
  return default_port(scheme()).value_or(0);
}

std::optional<std::string_view> Url::query() const {
  if (!has_query_) return std::nullopt;
  // fragment_start_ lies just after the '#', so the query ends one byte before it.
  std::uint32_t end = has_fragment_ ? fragment_start_ - 1 : static_cast<std::uint32_t>(href_.size());
  return part(query_start_, end);
}

std::optional<std::string_view> Url::fragment() const {
  if (!has_fragment_) return std::nullopt;
  return part(fragment_start_, static_cast<std::uint32_t>(href_.size()));
}

std::string Url::origin() const {
  std::string_view s = scheme();
  if (s == "blob") {
    auto inner = parse(path());
    // The path of a blob URL is itself a URL, and its origin is the one that counts. Only http and
    // https are accepted inside, so the recursion goes one level deep.
    if (inner.ok() && (inner->scheme() == "http" || inner->scheme() == "https")) return inner->origin();
    return "null";
  }
  if (s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp") {
    std::string o;
    o.reserve(s.size() + 3 + host().size() + 6);
    o.append(s).append("://").append(host());
    // The Port state drops a port equal to the scheme's default, so one written here differs from
    // it.
    if (port_) o.append(":").append(std::to_string(*port_));
    return o;
  }
  return "null";
}

std::string percent_decode(std::string_view text) { return detail::percent_decode(text); }

Result<Url> parse(std::string_view raw, const Url* base) {
  // Leading and trailing C0 controls and spaces are dropped, tabs and newlines
  // removed everywhere; ill-formed UTF-8 reads as U+FFFD. Copies only when needed.
  while (!raw.empty() && is_c0_or_space(static_cast<unsigned char>(raw.front()))) raw.remove_prefix(1);
  while (!raw.empty() && is_c0_or_space(static_cast<unsigned char>(raw.back()))) raw.remove_suffix(1);
  // Backs raw, and later in, once the text has been changed, so it must outlive the parsing loop.
  std::string cleaned;
  bool needs_clean = false;
  for (char c : raw) needs_clean = needs_clean || is_tab_or_newline(c);
  if (needs_clean) {
    cleaned.reserve(raw.size());
    for (char c : raw)
      if (!is_tab_or_newline(c)) cleaned += c;
    raw = cleaned;
  }
  // Runs after tabs and newlines are gone, since removing one can join the two halves of a
  // multi-byte sequence. repair_utf8 finishes a new string before cleaned is overwritten, so raw
  // may still view cleaned while it is being read.
  if (!utf8::is_valid(raw)) {
    cleaned = detail::repair_utf8(raw);
    raw = cleaned;
  }
  // An input byte can grow to three when written as %XX, so the input is held below a quarter of
  // the 32-bit range. Parts copied from the base come on top and are covered by the check on the
  // total at the end.
  if (raw.size() >= std::numeric_limits<std::uint32_t>::max() / 4) return err(kTooLong);

  const std::string_view in = raw;
  const std::size_t n = in.size();
  Record url;
  // Holds the part being read until its end is known. A state that hands over to another empties
  // it first, except FileHost when it passes on a drive letter.
  std::string buffer;
  State state = State::SchemeStart;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  std::size_t p = 0;

  // Works on bytes. The delimiters are ASCII and the bytes of a multi-byte character are 0x80 or
  // above, so the two cannot be confused.
  auto cp = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(in[i]) : -1; };
  auto rest = [&](std::size_t i) { return i < n ? in.substr(i) : std::string_view(); };
  // Appends the run of bytes from p on that `plain` accepts and leaves p on its
  // last byte; most of a URL is such runs, so this saves appending byte by byte.
  auto take_run = [&](std::string& out, auto plain) {
    std::size_t j = p;
    while (j < n && plain(static_cast<unsigned char>(in[j]))) ++j;
    out.append(in.data() + p, j - p);
    // When nothing is accepted, p ends one before where it was. Callers therefore either know that
    // the current byte is accepted or have stepped p forward first, as Host does.
    p = j - 1;
  };

  // p == n is the EOF code point; a state that re-reads the current code point steps p back first.
  for (;; ++p) {
    const int c = cp(p);
    switch (state) {
      case State::SchemeStart:
        if (is_alpha(c)) {
          buffer += lower(static_cast<char>(c));
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          // At p == 0 this wraps to the largest size_t and the loop's ++p brings it back to 0;
          // unsigned arithmetic defines this. The wrapped value is not n, so the loop goes on.
          --p;
        }
        break;

      case State::Scheme:
        if (c != -1 && (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) {
          buffer += lower(static_cast<char>(c));
        } else if (c == ':') {
          url.scheme = std::move(buffer);
          // Gives the moved-from string a known empty state before it is used again.
          buffer.clear();
          url.special = special_scheme(url.scheme);
          bool special = url.special;
          if (url.scheme == "file") {
            state = State::File;
          } else if (special && base != nullptr && base->scheme() == url.scheme) {
            // With a base of the same special scheme, "http:x" is a relative reference to "x".
            // Without such a base the same text names the host "x".
            state = State::SpecialRelativeOrAuthority;
          } else if (special) {
            state = State::SpecialAuthoritySlashes;
          } else if (cp(p + 1) == '/') {
            state = State::PathOrAuthority;
            // Skips the first slash, so PathOrAuthority sees the byte after it.
            ++p;
          } else {
            url.opaque_path = true;
            state = State::OpaquePath;
          }
        } else {
          buffer.clear();
          state = State::NoScheme;
          // Text such as "a/b" looks like a scheme until the slash, so the letters read so far
          // have to be taken again as a relative reference.
          p = static_cast<std::size_t>(-1);  // start over from the first code point
        }
        break;

      case State::NoScheme:
        if (base == nullptr) return err(kRelativeWithoutBase);
        if (base->has_opaque_path()) {
          // An opaque path has no segments to resolve against, so only a new fragment can be
          // applied; the path and query are carried over.
          if (c != '#') return err(kRelativeWithOpaqueBase);
          url.scheme.assign(base->scheme());
          url.special = base->is_special();
          url.path.assign(base->path());
          url.opaque_path = true;
          if (auto q = base->query()) {
            url.has_query = true;
            url.query.assign(*q);
          }
          url.has_fragment = true;
          state = State::Fragment;
        } else if (base->scheme() != "file") {
          state = State::Relative;
          --p;
        } else {
          state = State::File;
          --p;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && cp(p + 1) == '/') {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::Relative;
          --p;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::Relative: {
        // base is not null here: both ways into this state have tested it.
        url.scheme.assign(base->scheme());
        url.special = base->is_special();
        bool special = url.special;
        if (c == '/' || (special && c == '\\')) {
          state = State::RelativeSlash;
        } else {
          // Starts from the full base and then drops what the reference replaces. With base path
          // "/a/b" and query "q", an empty reference keeps both, "?x" keeps the path, and "c"
          // drops the query and the last segment, giving "/a/c".
          Builder::copy_authority(url, *base);
          url.path.assign(base->path());
          if (auto q = base->query()) {
            url.has_query = true;
            url.query.assign(*q);
          }
          if (c == '?') {
            url.has_query = true;
            url.query.clear();
            state = State::Query;
          } else if (c == '#') {
            url.has_fragment = true;
            state = State::Fragment;
          } else if (c != -1) {
            url.has_query = false;
            url.query.clear();
            url.shorten_path();
            state = State::Path;
            --p;
          }
        }
        break;
      }

      case State::RelativeSlash: {
        bool special = url.special;
        if (special && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          // A single leading slash keeps the base's authority and leaves the path empty, so the
          // reference supplies the whole path.
          Builder::copy_authority(url, *base);
          state = State::Path;
          --p;
        }
        break;
      }

      case State::SpecialAuthoritySlashes:
        if (c == '/' && cp(p + 1) == '/') {
          ++p;
        } else {
          --p;
        }
        // Both branches end here, and the next state skips further slashes, so for a special
        // scheme one, two or three slashes before the host give the same result.
        state = State::SpecialAuthorityIgnoreSlashes;
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;

      case State::Authority: {
        bool special = url.special;
        if (c == '@') {
          // An earlier '@' turns out to belong to the credentials, so it is put back in escaped
          // form. In "a@b@h" the username becomes "a%40b" and the host is "h".
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char b : buffer) {
            // The first colon divides username from password. Later ones are data and get escaped:
            // "a:b:c" gives the password "b%3Ac".
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            std::string& target = password_token_seen ? url.password : url.username;
            if (detail::in_encode_set(static_cast<unsigned char>(b), EncodeSet::Userinfo))
              detail::percent_encode_byte(target, static_cast<unsigned char>(b));
            else
              target += b;
          }
          buffer.clear();
        } else if (c == -1 || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return err(kEmptyHost);
          // The buffered bytes were the host and not credentials, so p goes back for the Host
          // state to read them. With "host" buffered it moves back 5, and the loop's ++p lands on
          // the 'h'.
          p -= buffer.size() + 1;
          buffer.clear();
          state = State::Host;
        } else {
          take_run(buffer, [special](unsigned char b) {
            return b != '@' && b != '/' && b != '?' && b != '#' && !(special && b == '\\');
          });
        }
        break;
      }

      case State::Host: {
        bool special = url.special;
        // Colons inside brackets belong to an IPv6 address and must not start the port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return err(kEmptyHost);
          HFM_TRY(auto host, detail::parse_host(buffer, !special));
          url.host_kind = host.kind;
          url.host = std::move(host.text);
          buffer.clear();
          state = State::Port;
        } else if (c == -1 || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          --p;
          // A non-special URL may have an empty host; parse_host then reports the kind Empty.
          if (special && buffer.empty()) return err(kEmptyHost);
          HFM_TRY(auto host, detail::parse_host(buffer, !special));
          url.host_kind = host.kind;
          url.host = std::move(host.text);
          buffer.clear();
          state = State::PathStart;
        } else {
          // Set before the byte is stored, so the colons that follow are read as part of the
          // address.
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += static_cast<char>(c);
          // c may be a bracket or colon, which take_run does not accept, so it is stored
          // separately and the run starts at the next byte.
          ++p;
          take_run(buffer, [special](unsigned char b) {
            return b != ':' && b != '/' && b != '?' && b != '#' && b != '[' && b != ']' &&
                   !(special && b == '\\');
          });
        }
        break;
      }

      case State::Port: {
        bool special = url.special;
        if (is_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (c == -1 || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          // A colon with no digits after it is accepted and leaves the port unset.
          if (!buffer.empty()) {
            std::uint32_t value = 0;
            for (char d : buffer) {
              value = value * 10 + static_cast<std::uint32_t>(d - '0');
              // Checked after each digit, so value is at most 65535 before the next multiplication
              // and cannot overflow, however many digits follow. Leading zeros are accepted.
              if (value > 65535) return err(kInvalidPort);
            }
            auto def = default_port(url.scheme);
            // A default port is dropped, so an https URL with port 443 and one without a port
            // serialise to the same text.
            if (def && *def == value)
              url.port.reset();
            else
              url.port = static_cast<std::uint16_t>(value);
            buffer.clear();
          }
          state = State::PathStart;
          --p;
        } else {
          return err(kInvalidPort);
        }
        break;
      }

      case State::File:
        // Set here because this state is also reached from NoScheme, where the input named no
        // scheme.
        url.scheme = "file";
        url.special = true;
        url.host_kind = Url::HostKind::Empty;
        url.host.clear();
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base != nullptr && base->scheme() == "file") {
          url.host_kind = base->host_kind();
          url.host.assign(base->host());
          url.path.assign(base->path());
          if (auto q = base->query()) {
            url.has_query = true;
            url.query.assign(*q);
          }
          if (c == '?') {
            url.has_query = true;
            url.query.clear();
            state = State::Query;
          } else if (c == '#') {
            url.has_fragment = true;
            state = State::Fragment;
          } else if (c != -1) {
            url.has_query = false;
            url.query.clear();
            // A reference that begins with a drive letter replaces the whole base path; another
            // one replaces the last segment.
            if (!starts_with_drive_letter(rest(p)))
              url.shorten_path();
            else
              url.path.clear();
            state = State::Path;
            --p;
          }
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base != nullptr && base->scheme() == "file") {
            url.host_kind = base->host_kind();
            url.host.assign(base->host());
            if (!starts_with_drive_letter(rest(p))) {
              std::string_view bp = base->path();
              if (!bp.empty()) {
                std::size_t next = bp.find('/', 1);
                std::string_view first = bp.substr(1, next == std::string_view::npos ? bp.npos : next - 1);
                // A rooted reference stays on the base's drive: "/x" against "/C:/a" gives
                // "/C:/x". The drive is not copied when the reference brings its own.
                if (is_normalized_drive_letter(first)) url.push_segment(first);
              }
            }
          }
          state = State::Path;
          --p;
        }
        break;

      case State::FileHost:
        if (c == -1 || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer)) {
            state = State::Path;  // the buffer becomes the first path segment
          } else if (buffer.empty()) {
            url.host_kind = Url::HostKind::Empty;
            url.host.clear();
            state = State::PathStart;
          } else {
            HFM_TRY(auto host, detail::parse_host(buffer, false));
            // "localhost" in a file URL means the same as no host, so it is dropped and both forms
            // serialise alike.
            if (host.text == "localhost") {
              url.host_kind = Url::HostKind::Empty;
              url.host.clear();
            } else {
              url.host_kind = host.kind;
              url.host = std::move(host.text);
            }
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::PathStart:
        if (url.special) {
          state = State::Path;
          // At the end of input this makes Path run once more and push an empty segment, so a
          // special URL gets at least "/" as its path.
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.has_query = true;
          state = State::Query;
        } else if (c == '#') {
          url.has_fragment = true;
          state = State::Fragment;
        } else if (c != -1) {
          state = State::Path;
          // Path expects the first byte after the slash, so p steps back when there was no slash
          // to consume.
          if (c != '/') --p;
        }
        break;

      case State::Path: {
        bool special = url.special;
        bool slash = c == '/' || (special && c == '\\');
        if (c == -1 || slash || c == '?' || c == '#') {
          // Dot segments are resolved as soon as their end is seen, so they do not enter url.path.
          if (is_double_dot(buffer)) {
            url.shorten_path();
            // A final ".." leaves a directory: "/a/b/.." is shortened to "/a" and the empty
            // segment makes it "/a/". If a slash follows, the next segment brings its own.
            if (!slash) url.push_segment("");
          } else if (is_single_dot(buffer)) {
            if (!slash) url.push_segment("");
          } else {
            // Done for the first segment only, so that first_segment and shorten_path recognise
            // the drive later.
            if (url.scheme == "file" && url.path_empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
            url.push_segment(buffer);
          }
          buffer.clear();
          if (c == '?') {
            url.has_query = true;
            state = State::Query;
          } else if (c == '#') {
            url.has_fragment = true;
            state = State::Fragment;
          }
        } else if (detail::in_encode_set(static_cast<unsigned char>(c), EncodeSet::Path)) {
          // Works on single bytes, so one character can give several escapes: U+00E9 becomes
          // "%C3%A9".
          detail::percent_encode_byte(buffer, static_cast<unsigned char>(c));
        } else {
          take_run(buffer, [special](unsigned char b) {
            return b != '/' && b != '?' && b != '#' && !(special && b == '\\') &&
                   !detail::in_encode_set(b, EncodeSet::Path);
          });
        }
        break;
      }

      case State::OpaquePath:
        if (c == '?') {
          url.has_query = true;
          state = State::Query;
        } else if (c == '#') {
          url.has_fragment = true;
          state = State::Fragment;
        } else if (c == ' ') {
          // A space just before the query or fragment would be lost on reparse.
          int next = cp(p + 1);
          url.path += (next == '?' || next == '#') ? "%20" : " ";
        } else if (c != -1) {
          // Punctuation and existing escapes stay as written; only controls, DEL and non-ASCII
          // bytes are encoded.
          if (detail::in_encode_set(static_cast<unsigned char>(c), EncodeSet::C0Control))
            detail::percent_encode_byte(url.path, static_cast<unsigned char>(c));
          else
            url.path += static_cast<char>(c);
        }
        break;

      case State::Query:
        if (c == '#') {
          url.has_fragment = true;
          state = State::Fragment;
        } else if (c != -1) {
          // The special set also escapes the apostrophe, so the same query text can serialise
          // differently under http and under another scheme.
          EncodeSet set = url.special ? EncodeSet::SpecialQuery : EncodeSet::Query;
          if (detail::in_encode_set(static_cast<unsigned char>(c), set))
            detail::percent_encode_byte(url.query, static_cast<unsigned char>(c));
          else
            take_run(url.query,
                     [set](unsigned char b) { return b != '#' && !detail::in_encode_set(b, set); });
        }
        break;

      case State::Fragment:
        if (c != -1) {
          // '#' is not in this set and ends nothing here, so further '#' characters stay in the
          // fragment.
          if (detail::in_encode_set(static_cast<unsigned char>(c), EncodeSet::Fragment))
            detail::percent_encode_byte(url.fragment, static_cast<unsigned char>(c));
          else
            take_run(url.fragment,
                     [](unsigned char b) { return !detail::in_encode_set(b, EncodeSet::Fragment); });
        }
        break;
    }
    // Tested after the switch, so the state machine sees the end of input as c == -1 and can
    // finish its part. A state that stepped p back no longer has p == n, and the next state gets
    // its turn at the end.
    if (p == n) break;
  }
  std::size_t total = url.scheme.size() + url.username.size() + url.password.size() + url.host.size() +
                      url.path.size() + url.query.size() + url.fragment.size() + 16;
  // Builder casts string sizes to 32 bits without checking, so this test must come before build.
  if (total >= std::numeric_limits<std::uint32_t>::max()) return err(kTooLong);  // offsets are 32-bit
  return Builder::build(std::move(url));
}

}  // namespace hfm::url
