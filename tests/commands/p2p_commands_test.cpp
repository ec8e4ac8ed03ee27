// The room commands through the table: their keys, the dispatch's refusals and the
// idle answer, a join whose launch fails, and the exit hook.
#include "commands/p2p_commands.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "commands/app_handle.hpp"
#include "foundation/p2p/endpoint.hpp"
#include "services/p2p/room_code.hpp"
#include "services/p2p/rooms.hpp"

namespace hfm::commands {
namespace {

// Each command runs through the table as the application would run it. The refusals come after the
// idle answers and need no network, because each one fails while its arguments are still being
// checked.
TEST(P2pCommands, KeysAndIdleAnswers) {
  CommandTable table;
  register_p2p_commands(table);
  auto handle = std::make_shared<AppHandle>(std::shared_ptr<AppState>(new_app_state()));
  // Builds a call from a name and its JSON text and runs it in place. All calls share one handle,
  // hence one application state.
  auto call = [&](const std::string& name, const std::string& args) {
    Call c(name, std::optional<std::string>(args), handle);
    return table.find(name)->run(c);
  };
  // The answer is compared as text, so key order and the explicit nulls are part of what is
  // checked. Stopping with no room open is not an error and gives the same answer.
  const std::string idle =
      R"({"active":false,"mode":"idle","roomCode":null,"localAddress":null,"connectedPeers":0})";
  EXPECT_EQ(call("get_p2p_status", "{}").value(), idle);
  EXPECT_EQ(call("stop_p2p", "{}").value(), idle);
  EXPECT_TRUE(table.find("start_p2p_host")->async);
  EXPECT_TRUE(table.find("join_p2p_room")->async);
  EXPECT_FALSE(table.find("stop_p2p")->async);

  struct Case {
    const char* name;
    const char* args;
    const char* want;
  };
  // 65536 does not fit a 16-bit port, so it fails as an argument; 80 does fit and is refused by
  // the range check instead. A null `preferredPort` counts as absent, so that call gets as far as
  // the room code, while -1 does not.
  const Case refused[] = {
      {"start_p2p_host", R"({"targetPort":65536})", "invalid args `targetPort` for command `start_p2p_host`"},
      {"start_p2p_host", R"({"targetPort":80})", "P2P target port must be between 1024 and 65535"},
      {"join_p2p_room", R"({"roomCode":"x"})", "invalid args `launchGame` for command `join_p2p_room`"},
      {"join_p2p_room", R"({"roomCode":"x","preferredPort":-1,"launchGame":false})",
       "invalid args `preferredPort` for command `join_p2p_room`"},
      {"join_p2p_room", R"({"roomCode":"x","preferredPort":null,"launchGame":false})",
       "Invalid Room Code: expected 'hfm-p2p:' prefix"},
  };
  for (const auto& c : refused) {
    auto got = call(c.name, c.args);
    ASSERT_FALSE(got.ok()) << c.args;
    // Finding `want` at position 0 is a prefix match, which leaves room for detail after the fixed
    // part of the message.
    EXPECT_EQ(got.error().rfind(c.want, 0), 0u) << got.error();
  }
}

// A line from fd within 10 s; empty on failure.
std::string read_line(int fd) {
  // Reading byte by byte takes nothing beyond the newline, which itself is not part of the result.
  std::string line;
  char c = 0;
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, 10000) == 1 && ::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

// Parent and child talk over two pipes: the room code comes out through `code_pipe`, and the word
// to exit goes in through `go_pipe`. The parent joins the room over loopback, lets the child exit,
// then checks from its own end of the connection that the close was sent.
TEST(P2pCommands, TheExitHookClosesTheRoomBeforeTheProcessEnds) {
  int code_pipe[2], go_pipe[2];
  ASSERT_EQ(::pipe(code_pipe), 0);
  ASSERT_EQ(::pipe(go_pipe), 0);
  const pid_t child = ::fork();
  // Each failing step in the child has its own exit code: 1 for hosting, 2 for sending the code, 3
  // for a missing "go". The status printed on failure tells which one it was.
  if (child == 0) {
    // The hosting application: it hosts, runs its exit hook on the word and ends at once.
    auto state = new_app_state();
    p2p::RoomConfig config;
    config.bind_ip = "127.0.0.1";
    auto hosted = p2p::start_p2p_host(state->p2p, 40000, config);
    if (!hosted.ok()) ::_exit(1);
    std::string line = *hosted->room_code + "\n";
    if (::write(code_pipe[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(2);
    if (read_line(go_pipe[0]) != "go") ::_exit(3);
    // `_exit` follows at once and runs no destructors, so whatever closes the room has to be
    // finished when this call returns.
    stop_services_at_exit(*state);
    ::_exit(0);
  }
  ::close(code_pipe[1]);
  ::close(go_pipe[0]);
  auto ticket = p2p::parse_room_code(read_line(code_pipe[0]));
  ASSERT_TRUE(ticket.ok()) << ticket.error();
  p2pnet::EndpointOptions o;
  o.bind_ip = "127.0.0.1";
  auto joiner = p2pnet::Endpoint::bind(o).value();
  auto conn = joiner->connect(ticket->addr, p2p::kRoomAlpn, std::chrono::seconds(5));
  ASSERT_TRUE(conn.ok()) << conn.error();
  // The word is sent after the connection stands; otherwise the room could close with no peer
  // there to hear of it.
  ASSERT_EQ(::write(go_pipe[1], "go\n", 3), 3);
  // The -1 does not read as a normal exit, so if the child never ends, the check after the loop
  // sees that and kills it.
  int status = -1;
  // `waitpid` with WNOHANG returns 0 while the child still runs. At most 1000 rounds of 10 ms give
  // it about 10 s.
  for (int i = 0; i < 1000 && ::waitpid(child, &status, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!WIFEXITED(status)) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The close crosses the network stack on its own time, so up to 300 rounds of 10 ms, about 3 s,
  // are allowed for it to be noticed.
  for (int i = 0; i < 300 && !(*conn)->is_closed(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto info = (*conn)->close_info();
  ASSERT_TRUE(info.has_value()) << "the room's close never arrived";
  // The reason separates a close announced by the host from a connection that merely timed out
  // after the process was gone.
  EXPECT_EQ(info->reason, "endpoint closed");
  ::close(code_pipe[0]);
  ::close(go_pipe[1]);
}

// Host and joiner share this process but have separate session states. The host is started
// directly and the join goes through the command, so the joiner's state can be checked on its own.
TEST(P2pCommands, AJoinWhoseGameLaunchFailsLeavesNoRoom) {
  P2pSessionState host;
  p2p::RoomConfig config;
  config.bind_ip = "127.0.0.1";
  auto hosted = p2p::start_p2p_host(host, 40000, config);
  ASSERT_TRUE(hosted.ok()) << hosted.error();
  ::setenv("HFM_TEST_P2P_BIND", "127.0.0.1", 1);
  ::setenv("HFM_P2P_RELAYS", "", 1);

  // No join_server in this table: the launch fails.
  CommandTable table;
  register_p2p_commands(table);
  auto handle = std::make_shared<AppHandle>(std::shared_ptr<AppState>(new_app_state()));
  // The room code is spliced between two raw strings to form the JSON arguments. It comes from a
  // live host, so the join is not refused for a bad code.
  Call c("join_p2p_room",
         std::optional<std::string>(R"({"roomCode":")" + *hosted->room_code +
                                    R"(","preferredPort":0,"launchGame":true})"),
         handle);
  auto joined = table.find("join_p2p_room")->run(c);
  ASSERT_FALSE(joined.ok());
  // This error comes from looking up the launch command, which proves that the join got as far as
  // the launch.
  EXPECT_EQ(joined.error(), "Command join_server not found");
  // A join that reports failure must not leave its session active behind the caller's back.
  EXPECT_FALSE(p2p::get_p2p_status(handle->state().p2p).active);
  // The host's room outlives the failed join and is stopped here, before its state goes out of
  // scope.
  p2p::stop_room_and_wait(host);
}

}  // namespace
}  // namespace hfm::commands
