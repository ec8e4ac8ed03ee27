// The room slot: the status the page polls, stopping (which never waits), and a room
// displaced by another.
#include "services/p2p/session.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "services/p2p/rooms.hpp"

namespace hfm::p2p {
namespace {

constexpr const char* kIdle =
    R"({"active":false,"mode":"idle","roomCode":null,"localAddress":null,"connectedPeers":0})";

// A room whose endpoint close blocks until released, recording what was done to it.
struct FakeRoom {
  std::atomic<int> cancels{0};
  std::atomic<int> closes{0};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();

  P2pSession session(const std::string& mode, std::uint64_t peers) {
    P2pSession s;
    s.mode = mode;
    s.room_code = "hfm-p2p:x";
    s.local_address = "127.0.0.1:25565";
    s.peers->store(peers);
    s.runtime.cancel_main = [this] { ++cancels; };
    s.runtime.close_endpoint = [this, done = released] {
      done.wait();
      ++closes;
    };
    return s;
  }
  void wait_closed(int n) {
    for (int i = 0; i < 500 && closes.load() < n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
};

TEST(RoomSlot, IdleAndStopAreExactAndRepeatable) {
  P2pSessionState state;
  EXPECT_EQ(serialize_p2p_status(get_p2p_status(state)), kIdle);
  EXPECT_EQ(serialize_p2p_status(stop_p2p(state)), kIdle);
  EXPECT_EQ(serialize_p2p_status(stop_p2p(state)), kIdle);
}

TEST(RoomSlot, StatusStopAndStale) {
  P2pSessionState state;
  FakeRoom room;
  auto session = room.session("host", 0);
  auto running = session.running;
  store_p2p_session(state, std::move(session));
  EXPECT_EQ(
      serialize_p2p_status(get_p2p_status(state)),
      R"({"active":true,"mode":"host","roomCode":"hfm-p2p:x","localAddress":"127.0.0.1:25565","connectedPeers":0})");

  // The tunnel cleared the flag: the status reads idle, the room stays until stopped.
  running->store(false);
  EXPECT_EQ(serialize_p2p_status(get_p2p_status(state)), kIdle);
  ASSERT_TRUE(state.slot.has_value());

  // stop answers at once although the endpoint's close has not finished.
  EXPECT_EQ(serialize_p2p_status(stop_p2p(state)), kIdle);
  EXPECT_FALSE(state.slot.has_value());
  EXPECT_EQ(room.cancels.load(), 1);
  EXPECT_EQ(room.closes.load(), 0);
  room.release.set_value();
  room.wait_closed(1);
  EXPECT_EQ(room.closes.load(), 1);
  EXPECT_EQ(serialize_p2p_status(stop_p2p(state)), kIdle);
  EXPECT_EQ(room.cancels.load(), 1);
}

TEST(RoomSlot, DisplacedRoomIsClosed) {
  P2pSessionState state;
  FakeRoom first, second;
  first.release.set_value();
  store_p2p_session(state, first.session("client", 1));
  auto flag = state.slot->running;
  store_p2p_session(state, second.session("host", 0));
  first.wait_closed(1);
  EXPECT_FALSE(flag->load());
  EXPECT_EQ(first.cancels.load(), 1);
  EXPECT_EQ(first.closes.load(), 1);
  EXPECT_EQ(get_p2p_status(state).mode, "host");
  second.release.set_value();
  stop_room_and_wait(state);
  EXPECT_EQ(second.closes.load(), 1);
}

TEST(RoomSlot, BadTargetPortLeavesTheRoomRunning) {
  P2pSessionState state;
  FakeRoom room;
  room.release.set_value();
  store_p2p_session(state, room.session("client", 1));
  auto r = start_p2p_host(state, 1023, RoomConfig{});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "P2P target port must be between 1024 and 65535");
  auto bad = join_p2p_room(state, JoinRequest{"hfm-p2p", std::nullopt}, RoomConfig{});
  EXPECT_EQ(bad.error(), "Invalid Room Code: expected 'hfm-p2p:' prefix");
  EXPECT_TRUE(get_p2p_status(state).active);
  EXPECT_EQ(room.closes.load(), 0);
}

TEST(RelayList, EnvironmentForm) {
  EXPECT_EQ(parse_relay_list(" https://a.example , http://b.example/,,https://127.0.0.1:4443/x"),
            (std::vector<std::string>{"https://a.example/", "https://127.0.0.1:4443/x"}));
  EXPECT_TRUE(parse_relay_list("").empty());
}

}  // namespace
}  // namespace hfm::p2p
