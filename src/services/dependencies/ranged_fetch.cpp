/*
 * Reads bytes of a remote archive over HTTP while holding only a bounded amount in memory. A range
 * request goes out through the transport, the status picks the cap, and the body is then gathered
 * chunk by chunk under that cap. The client overload only wraps the client in a transport and
 * takes the same path.
 */
#include <limits>

#include "services/dependencies/dependencies.hpp"

namespace hfm::dependencies {
namespace {

std::string too_large(std::string_view label) { return std::string(label) + " exceeds size limit"; }

}  // namespace

Result<std::string> read_limited_body(ArchiveResponse& response, std::uint64_t limit,
                                      std::string_view label) {
  // A declared length over the limit fails before any chunk is read; without one, the running
  // count below decides.
  if (auto declared = response.content_length(); declared && *declared > limit) return err(too_large(label));
  std::string body;
  std::uint64_t held = 0;
  for (;;) {
    auto chunk = response.next_chunk();
    if (!chunk.ok()) return err("Failed reading " + std::string(label) + ": " + chunk.error());
    if (!chunk.value()) return body;
    const std::string_view piece = *chunk.value();
    const std::uint64_t n = piece.size();
    // The sum saturates rather than wrapping, so a huge count cannot come out small and pass the
    // limit check.
    held = (held > std::numeric_limits<std::uint64_t>::max() - n) ? std::numeric_limits<std::uint64_t>::max()
                                                                  : held + n;
    // Tested before the append: with a limit of 10 and two chunks of 6, the count reaches 12 and
    // the second chunk is never stored.
    if (held > limit) return err(too_large(label));
    body.append(piece);
  }
}

Result<RangeAnswer> fetch_byte_range(ArchiveTransport& transport, const url::Url& url, std::string_view label,
                                     std::uint64_t start, std::uint64_t end, std::uint64_t limit) {
  http::HeaderList headers;
  // Both ends of an HTTP byte range are inclusive, so 0 to 99 asks for 100 bytes.
  headers.emplace_back("Range", "bytes=" + std::to_string(start) + "-" + std::to_string(end));
  auto sent = transport.get(url, std::move(headers));
  if (!sent.ok()) return err("Failed range request for " + std::string(label) + ": " + sent.error());
  ArchiveResponse& response = *sent.value();
  const int status = response.status();
  std::uint64_t cap = 0;
  if (status == 206) {
    cap = limit;
  } else if (status == 200) {
    // A 200 means the server ignored the range and is sending the whole file, so `limit`, meant
    // for the slice, does not apply. The status is returned with the body so that the caller can
    // tell the two apart.
    cap = kWholeAnswerCap;
  } else {
    return err("Unexpected HTTP " + std::to_string(status) + " reading " + std::string(label));
  }
  HFM_TRY(std::string body, read_limited_body(response, cap, label));
  return RangeAnswer{static_cast<std::uint16_t>(status), std::move(body)};
}

Result<RangeAnswer> fetch_byte_range(const http::HttpClient& client, const url::Url& url,
                                     std::string_view label, std::uint64_t start, std::uint64_t end,
                                     std::uint64_t limit) {
  auto transport = http_archive_transport(client);
  return fetch_byte_range(*transport, url, label, start, end, limit);
}

}  // namespace hfm::dependencies
