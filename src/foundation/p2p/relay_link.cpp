// The endpoint's side of a relay: the link's thread keeps a relay connection up and
// hands the datagrams that arrive on it to the endpoint.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "foundation/p2p/endpoint_core.hpp"
#include "foundation/p2p/relay_wire.hpp"
#include "foundation/url/url.hpp"

namespace hfm::p2pnet {

namespace {

constexpr std::size_t kLinkQueue = 1024;
constexpr std::size_t kLinkQueueBytes = 2 * 1024 * 1024;
// From the TCP connect to the relay's answer to our key: the name lookup, the
// connection, the TLS handshake, the Upgrade and the authentication together.
constexpr Millis kSetupLimit{10000};
constexpr Millis kRetryPause{500};
constexpr Millis kPingEvery{15000};

using relay::Frame;
using relay::TlsStream;

// One connection to the relay, from the dial on; shut_down() cuts it at any step.
struct Attempt {
  relay::Cut cut;
  std::shared_ptr<TlsStream> tls;  // released before `cut`
};

std::shared_ptr<Attempt> attempt_of(const std::shared_ptr<void>& p) {
  return std::static_pointer_cast<Attempt>(p);
}

// Whether the relay is in the player's own list: only those may be local or private.
bool is_own(const RelayLink& link) {
  auto same = [&](const std::string& r) {
    auto parsed = url::parse(r);
    return parsed.ok() && parsed->href() == link.url;
  };
  const EndpointOptions& o = link.ep->options;
  return std::any_of(o.relays.begin(), o.relays.end(), same) ||
         std::any_of(o.own_relays.begin(), o.own_relays.end(), same);
}

// One session on the relay, until it fails or the link stops; the set-up ends by `deadline`.
Status session(RelayLink& link, const std::shared_ptr<TlsStream>& tls, relay::Clock::time_point deadline) {
  tls->set_deadline(deadline);
  std::string host_header = link.host.find(':') != std::string::npos ? "[" + link.host + "]" : link.host;
  HFM_TRY_STATUS(tls->write_all("GET /relay HTTP/1.1\r\nHost: " + host_header + "\r\nUpgrade: " +
                                std::string(relay::kUpgrade) + "\r\nConnection: Upgrade\r\n\r\n"));
  HFM_TRY(std::string status, tls->read_line(4096));
  if (status.rfind("HTTP/1.1 101", 0) != 0) return err("the relay refused the upgrade: " + status);
  for (;;) {
    HFM_TRY(std::string header, tls->read_line(4096));
    if (header.empty()) break;
  }
  HFM_TRY(relay::Message nonce, tls->read_message());
  if (nonce.type != Frame::Nonce || nonce.payload.size() != 32) return err("unexpected relay greeting");
  const Identity& me = *link.ep->identity;
  std::string key(reinterpret_cast<const char*>(me.id().data()), me.id().size());
  HFM_TRY_STATUS(tls->write_message(Frame::Auth, key, me.sign(relay::auth_message(nonce.payload))));
  HFM_TRY(relay::Message info, tls->read_message());
  if (info.type != Frame::Info) return err("the relay did not accept our key");
  tls->set_deadline(std::nullopt);
  {
    std::lock_guard lock(link.mu);
    link.observed = info.payload;
    link.connected = true;
  }
  {
    std::lock_guard lock(link.ep->mu);
    link.ep->candidates_at = 0;  // the observed address is offered to peers at once
    link.ep->wake();
    link.ep->cv.notify_all();
  }
  auto write_out = [&link, tls] {
    std::unique_lock lock(link.mu);
    while (!link.stop && link.connected) {
      if (!link.cv.wait_for(lock, kPingEvery,
                            [&] { return link.stop || !link.connected || !link.out.empty(); })) {
        lock.unlock();
        bool ok = tls->write_message(Frame::Ping, std::string(8, '\0')).ok();
        lock.lock();
        if (!ok) break;
        continue;
      }
      if (link.stop || !link.connected) break;
      // Everything queued goes out in one write (one TLS record, one system call).
      std::string next = relay::take_frames(link.out);
      link.out_bytes -= next.size();
      lock.unlock();
      bool ok = tls->write_all(next).ok();
      lock.lock();
      if (!ok) break;
    }
    tls->shut_down();
  };
  std::thread writer;
  try {
    writer = std::thread(write_out);
  } catch (const std::system_error& e) {
    std::lock_guard lock(link.mu);
    link.connected = false;
    return err(std::string("cannot start the relay writer: ") + e.what());
  }
  Status result;
  for (;;) {
    auto m = tls->read_message();
    if (!m.ok()) {
      result = m.take_error();
      break;
    }
    if (m->type == Frame::Recv && m->payload.size() > 32) {
      Route from;
      from.link = nullptr;
      std::memcpy(from.key.data(), m->payload.data(), 32);
      std::unique_lock lock(link.ep->mu);
      if (link.ep->stopped) break;
      for (const auto& l : link.ep->links) {
        if (l.get() == &link) from.link = l;
      }
      if (from.link) {
        link.ep->defer_io = true;
        link.ep->on_datagram(from, reinterpret_cast<const std::uint8_t*>(m->payload.data()) + 32,
                             m->payload.size() - 32);
        // Wakes the stream waiters, and the endpoint thread only when a timer moved earlier.
        link.ep->settle_all();
        link.ep->drain(lock);
      }
    }
  }
  {
    std::lock_guard lock(link.mu);
    link.connected = false;
    link.cv.notify_all();
  }
  writer.join();
  return result;
}

}  // namespace

void RelayLink::send(const EndpointId& to, const std::uint8_t* data, std::size_t len) {
  std::lock_guard lock(mu);
  // Queued while the link comes up too, so a first handshake does not wait for a resend.
  // QUIC resends what is dropped.
  std::size_t size = 1 + 4 + 32 + len;
  if (stop || out.size() >= kLinkQueue || out_bytes + size > kLinkQueueBytes) return;
  std::string bytes =
      relay::frame(Frame::Send, std::string_view(reinterpret_cast<const char*>(to.data()), to.size()),
                   std::string_view(reinterpret_cast<const char*>(data), len));
  out_bytes += bytes.size();
  out.push_back(std::move(bytes));
  cv.notify_all();
}

void RelayLink::shut_down() {
  std::lock_guard lock(mu);
  stop = true;
  if (tls) attempt_of(tls)->cut.cut();
  cv.notify_all();
}

void RelayLink::run() {
  const bool own = is_own(*this);
  for (;;) {
    auto attempt = std::make_shared<Attempt>();
    {
      std::lock_guard lock(mu);
      if (stop) return;
      this->tls = attempt;
    }
    auto deadline = relay::Clock::now() + kSetupLimit;
    auto fd = relay::dial_tcp(host, port, deadline, attempt->cut, !own);
    if (fd.ok()) {
      auto stream = TlsStream::client(*fd, host, ep->options.relay_ca_file, deadline, attempt->cut);
      if (stream.ok()) {
        attempt->tls = std::move(stream.value());
        (void)session(*this, attempt->tls, deadline);
      }
    }
    {
      std::lock_guard lock(mu);
      this->tls.reset();
    }
    attempt.reset();
    std::unique_lock lock(mu);
    cv.wait_for(lock, kRetryPause, [&] { return stop; });
  }
}

std::shared_ptr<RelayLink> EndpointCore::link_for(const std::string& url_text) {
  for (const auto& l : links) {
    if (l->url == url_text) return l;
  }
  if (stopped) return nullptr;
  auto parsed = url::parse(url_text);
  if (!parsed.ok() || parsed->scheme() != "https" || !parsed->has_host()) return nullptr;
  auto link = std::make_shared<RelayLink>();
  link->ep = this;
  link->url = parsed->href();
  std::string host(parsed->host());
  if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  link->host = host;
  link->port = parsed->port_or_default();
  try {
    link->thread = std::thread([l = link.get()] { l->run(); });
  } catch (const std::system_error&) {
    return nullptr;
  }
  links.push_back(link);
  return link;
}

}  // namespace hfm::p2pnet
