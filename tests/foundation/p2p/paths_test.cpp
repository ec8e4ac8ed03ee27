// The direct addresses an endpoint announces, from its sources.
#include "foundation/p2p/paths.hpp"

#include <gtest/gtest.h>

namespace hfm::p2pnet {
namespace {

SocketAddr at(std::string_view text) { return parse_socket_addr(text).value(); }

TEST(Paths, CandidatesPutTheMappingAndTheObservedAddressFirst) {
  PathSources s;
  s.port = 40001;
  s.local = {at("192.0.2.10:40001"), at("0.0.0.0:40001"), at("[2001:db8::5]:40001"), at("192.0.2.10:40001")};
  s.observed = {"203.0.113.7:51234", "not an address", "192.0.2.10:7"};
  s.mapped = at("198.51.100.1:40999");
  std::vector<SocketAddr> want = {at("198.51.100.1:40999"), at("203.0.113.7:40001"), at("192.0.2.10:40001"),
                                  at("[2001:db8::5]:40001")};
  EXPECT_EQ(gather_candidates(s), want);
}

TEST(Paths, CandidatesAreCappedPerFamily) {
  PathSources s;
  s.port = 9;
  // Twelve addresses per family must be at least kMaxCandidatesPerFamily, or the exact counts
  // below could not be reached.
  for (int i = 1; i <= 12; ++i) {
    s.local.push_back(at("192.0.2." + std::to_string(i) + ":9"));
    s.local.push_back(at("[2001:db8::" + std::to_string(i) + "]:9"));
  }
  s.local.push_back(at("192.0.2.99:0"));
  auto got = gather_candidates(s);
  EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const SocketAddr& a) { return a.v6; }),
            static_cast<long>(kMaxCandidatesPerFamily));
  EXPECT_EQ(got.size(), 2 * kMaxCandidatesPerFamily);
  EXPECT_EQ(got.front(), at("192.0.2.1:9"));
}

}  // namespace
}  // namespace hfm::p2pnet
