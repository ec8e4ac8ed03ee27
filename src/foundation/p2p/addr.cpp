/*
 * Checks that a 32-byte key decodes to an Ed25519 curve point, using OpenSSL big numbers, and
 * turns socket addresses into text and back. An address given as separate IP and port is first
 * joined into text and then parsed, so one set of rules covers both forms. Malformed input and
 * failed allocations come back as false or an empty optional. The code keeps no state between
 * calls.
 */
#include "foundation/p2p/addr.hpp"

#include <arpa/inet.h>
#include <openssl/bn.h>

#include <algorithm>
#include <charconv>
#include <memory>

namespace hfm::p2pnet {

namespace {

using Bn = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
// BN_new returns null when memory runs out, so the result must be tested before use.
Bn bn() { return Bn(BN_new(), &BN_free); }

// Little-endian bytes into a number.
Bn from_le(const std::uint8_t* p, int n) { return Bn(BN_lebin2bn(p, n, nullptr), &BN_free); }

}  // namespace

bool is_valid_ed25519_point(const EndpointId& key) {
  // Decompression succeeds when x^2 = (y^2 - 1) / (d y^2 + 1) has a root modulo
  // p = 2^255 - 19, i.e. when that ratio is zero or a quadratic residue.
  std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), &BN_CTX_free);
  if (!ctx) return false;
  EndpointId y_bytes = key;
  y_bytes[31] &= 0x7f;  // the top bit is the sign of x
  Bn p = bn(), d = bn(), t = bn(), y = from_le(y_bytes.data(), 32), y2 = bn(), u = bn(), v = bn(), e = bn(),
     r = bn();
  if (!p || !d || !t || !y || !y2 || !u || !v || !e || !r) return false;
  // The chain stops at the first failing call. It builds p as (1 << 255) - 19, and d as 121665
  // times the inverse of 121666, subtracted from p to negate it. BN_nnmod then reduces y, so y = p
  // + 1 counts as y = 1. Last come u = y^2 - 1 and v = d y^2 + 1.
  bool ok = BN_set_word(p.get(), 1) && BN_lshift(p.get(), p.get(), 255) && BN_sub_word(p.get(), 19) &&
            // d = -121665 / 121666
            BN_set_word(t.get(), 121666) && BN_mod_inverse(d.get(), t.get(), p.get(), ctx.get()) &&
            BN_set_word(t.get(), 121665) && BN_mod_mul(d.get(), d.get(), t.get(), p.get(), ctx.get()) &&
            BN_sub(d.get(), p.get(), d.get()) && BN_nnmod(y.get(), y.get(), p.get(), ctx.get()) &&
            BN_mod_sqr(y2.get(), y.get(), p.get(), ctx.get()) && BN_one(t.get()) &&
            BN_mod_sub(u.get(), y2.get(), t.get(), p.get(), ctx.get()) &&
            BN_mod_mul(v.get(), d.get(), y2.get(), p.get(), ctx.get()) &&
            BN_mod_add(v.get(), v.get(), t.get(), p.get(), ctx.get());
  if (!ok) return false;
  if (BN_is_zero(u.get())) return true;  // x = 0
  // v is never zero (d is not a square); Euler's criterion on u * v^(p-2).
  ok = BN_copy(e.get(), p.get()) && BN_sub_word(e.get(), 2) &&
       BN_mod_exp(r.get(), v.get(), e.get(), p.get(), ctx.get()) &&
       BN_mod_mul(r.get(), r.get(), u.get(), p.get(), ctx.get()) && BN_copy(e.get(), p.get()) &&
       BN_sub_word(e.get(), 1) && BN_rshift1(e.get(), e.get()) &&
       BN_mod_exp(r.get(), r.get(), e.get(), p.get(), ctx.get());
  // By now r is (u / v)^((p - 1) / 2), which is 1 for a nonzero square and p - 1 for a non-square.
  return ok && BN_is_one(r.get());
}

std::optional<SocketAddr> parse_socket_addr(std::string_view text) {
  SocketAddr a;
  std::string host;
  std::string_view port_text;
  if (!text.empty() && text.front() == '[') {
    auto close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return {};
    host = std::string(text.substr(1, close - 1));
    port_text = text.substr(close + 2);
    a.v6 = true;
    if (host.find('%') != std::string::npos) return {};  // no zone ids
    if (inet_pton(AF_INET6, host.c_str(), a.ip.data()) != 1) return {};
  } else {
    // Without brackets only IPv4 can pass: "::1:80" splits into "::1" and "80", and inet_pton then
    // refuses the host.
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return {};
    host = std::string(text.substr(0, colon));
    port_text = text.substr(colon + 1);
    if (inet_pton(AF_INET, host.c_str(), a.ip.data()) != 1) return {};
  }
  // Five digits at most keep the number far from overflow. "00080" gives 80, while "80x", "+80"
  // and "65536" are refused.
  if (port_text.empty() || port_text.size() > 5) return {};
  unsigned port = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (ec != std::errc() || end != port_text.data() + port_text.size() || port > 65535) return {};
  a.port = static_cast<std::uint16_t>(port);
  return a;
}

std::string format_socket_addr(const SocketAddr& a) {
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(a.v6 ? AF_INET6 : AF_INET, a.ip.data(), buf, sizeof buf);
  std::string out = a.v6 ? "[" + std::string(buf) + "]" : std::string(buf);
  return out + ":" + std::to_string(a.port);
}

// A colon in the IP marks it as IPv6, so "::1" with port 5 is parsed as "[::1]:5".
std::optional<SocketAddr> socket_addr_of(const std::string& ip, std::uint16_t port) {
  bool v6 = ip.find(':') != std::string::npos;
  return parse_socket_addr(v6 ? "[" + ip + "]:" + std::to_string(port) : ip + ":" + std::to_string(port));
}

void normalise(std::vector<TransportAddr>& addrs) {
  // std::unique drops only neighbouring repeats, so the sort has to come first.
  std::sort(addrs.begin(), addrs.end());
  addrs.erase(std::unique(addrs.begin(), addrs.end()), addrs.end());
}

}  // namespace hfm::p2pnet
