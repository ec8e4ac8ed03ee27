// A stand-in for the game: appends one JSON line per start to launches.jsonl beside
// itself with its pid, session id, working folder, arguments and environment, then stays up for
// $HFM_FAKE_GAME_SECONDS (default 60) seconds.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

extern char** environ;

namespace {

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const fs::path path = fs::path(argv[0]).parent_path() / "launches.jsonl";
  std::string line = "{\"pid\":" + std::to_string(::getpid()) + ",\"sid\":" + std::to_string(::getsid(0)) +
                     ",\"cwd\":" + quoted(fs::current_path().string()) + ",\"args\":[";
  for (int i = 1; i < argc; ++i) line += (i > 1 ? "," : "") + quoted(argv[i]);
  line += "],\"env\":{";
  bool first = true;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    line += (first ? "" : ",") + quoted(entry.substr(0, eq)) + ":" + quoted(entry.substr(eq + 1));
    first = false;
  }
  line += "}}\n";
  std::ofstream(path, std::ios::app) << line;
  const char* seconds = std::getenv("HFM_FAKE_GAME_SECONDS");
  std::this_thread::sleep_for(std::chrono::seconds(seconds ? std::atoi(seconds) : 60));
  return 0;
}
