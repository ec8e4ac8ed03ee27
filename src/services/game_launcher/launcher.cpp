/*
 * Turns the stored settings, the active profile and an optional server address into one command
 * line and spawns the game with it. launch_game and join_server each load the choices, let the
 * profile override them and fill a LaunchRequest. Both end in launch_game_process, which checks
 * the executable, builds arguments and environment and keeps the child in the launcher.
 * get_game_status reads the same slot under the same mutex, so a status query waits while a spawn
 * is under way.
 */
#include <cstdio>

#include "foundation/guards/guards.hpp"
#include "foundation/unicode/unicode.hpp"
#include "services/game_launcher/game_launcher.hpp"
#include "services/profiles/profiles.hpp"
#include "services/settings/settings.hpp"

namespace hfm::game_launcher {
namespace {

namespace stdfs = std::filesystem;

// One code point of valid UTF-8 at `i`, or the byte itself as a code point.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  // The lead byte gives the length; a stray byte or a sequence cut off by the end counts as one
  // byte, so `i` moves on by at least 1 and never passes the end. For 0xC3 0xA9 the length is 2,
  // 0xC3 & 0x1F is 3, and (3 << 6) | 0x29 is 0xE9.
  const auto b = static_cast<unsigned char>(s[i]);
  int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  if (i + static_cast<std::size_t>(len) > s.size()) len = 1;
  char32_t c = len == 1 ? b : b & (0x7F >> len);
  for (int k = 1; k < len; ++k)
    c = (c << 6) | (static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) & 0x3F);
  i += static_cast<std::size_t>(len);
  return c;
}

struct Chosen {
  settings::AppSettings settings;
  std::optional<profiles::ProfileSettings> profile;
};

// Fails only when the settings cannot be loaded. Without an active id, or with one that no listed
// profile has, `profile` stays empty and the callers use the plain settings.
Result<Chosen> load_choice(const stdfs::path& config_dir) {
  HFM_TRY(settings::AppSettings s, settings::load_settings(config_dir));
  Chosen c{std::move(s), std::nullopt};
  std::optional<stdfs::path> data;
  if (c.settings.data_path) data = stdfs::path(*c.settings.data_path);
  // An unreadable profile list is no reason not to start the game.
  auto list = profiles::load_profiles(config_dir, data);
  if (list.ok() && c.settings.active_profile_id) {
    for (const profiles::ModProfile& p : *list)
      if (p.id == *c.settings.active_profile_id) {
        c.profile = p.settings;
        break;
      }
  }
  return c;
}

bool present_and_not_blank(const std::optional<std::string>& s) { return s && !unicode::is_blank(*s); }

}  // namespace

// The text -a "b c"d "" gives two tokens, -a and b cd. An unclosed quote runs to the end of the
// text, white space included.
std::vector<std::string> tokenize_launch_args(std::string_view text) {
  std::vector<std::string> tokens;
  std::string current;
  bool in_quotes = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    const char32_t c = next_code_point(text, i);
    if (c == U'"') {
      in_quotes = !in_quotes;
    } else if (!in_quotes && unicode::is_white_space(c)) {
      if (!current.empty()) tokens.push_back(std::move(current));
      // A moved-from string has no specified content, so it must be cleared before the next token.
      current.clear();
    } else {
      current.append(text.substr(start, i - start));
    }
  }
  if (!current.empty()) tokens.push_back(std::move(current));
  return tokens;
}

std::optional<std::string> heap_limit_value(std::optional<std::uint32_t> max_ram_mb) {
  if (!max_ram_mb || *max_ram_mb == 0) return std::nullopt;
  char buf[32];
  // 512 MiB is 536870912 bytes, hence "20000000". The value is widened before the product because
  // from 4096 MiB on the result no longer fits 32 bits.
  const unsigned long long bytes = static_cast<unsigned long long>(*max_ram_mb) * 1'048'576ULL;
  std::snprintf(buf, sizeof buf, "%llx", bytes);
  return std::string(buf);
}

Result<GameStatus> launch_game_process(GameLauncher& launcher, const LaunchRequest& req) {
  // Checked before the running test, so a bad path is an error even while a game runs.
  HFM_TRY(std::string exe, guards::validate_executable(req.exe_path, guards::game_executable_names()));
  std::lock_guard lock(launcher.lock);
  // A running game wins: the request's arguments and server address are then not used.
  if (launcher.process && launcher.process->running()) return GameStatus{true, launcher.process->pid()};

  process::SpawnRequest spawn;
  spawn.program = exe;
  std::error_code ec;
  // A bare file name has no parent path, so the path is made absolute first.
  spawn.working_dir = stdfs::absolute(exe, ec).parent_path();
  // The folder is passed as an argument of its own and is not tokenized, so spaces in it survive.
  if (present_and_not_blank(req.data_path)) {
    spawn.args.push_back("--dataPath");
    spawn.args.push_back(*req.data_path);
  }
  if (req.launch_args) {
    for (std::string& token : tokenize_launch_args(*req.launch_args)) spawn.args.push_back(std::move(token));
  }
  if (req.connect) {
    spawn.args.push_back("--connect");
    spawn.args.push_back(*req.connect);
  }
  if (auto limit = heap_limit_value(req.max_ram_mb)) spawn.env.push_back({"DOTNET_GCHeapHardLimit", *limit});
  // Closing the application (Ctrl-C in its terminal included) leaves the game running.
  spawn.group = process::Group::own_session;

  auto child = launcher.spawner->spawn(spawn);
  // A failed spawn leaves the slot as it was, holding at most a child that has ended.
  if (!child.ok()) return err("Failed to launch Hollowfen: " + child.error());
  launcher.process = std::move(child).value();
  return GameStatus{true, launcher.process->pid()};
}

GameStatus get_game_status(GameLauncher& launcher) {
  std::lock_guard lock(launcher.lock);
  if (!launcher.process) return {};
  if (launcher.process->running()) return {true, launcher.process->pid()};
  launcher.process.reset();
  return {};
}

Result<GameStatus> launch_game(GameLauncher& launcher, const stdfs::path& config_dir) {
  HFM_TRY(Chosen c, load_choice(config_dir));
  LaunchRequest req;
  // A blank override counts as unset here and falls back to the settings.
  const std::optional<std::string>& exe = c.profile && present_and_not_blank(c.profile->exe_path_override)
                                              ? c.profile->exe_path_override
                                              : c.settings.game_exe_path;
  if (!present_and_not_blank(exe))
    return err("Hollowfen.exe path is not configured. Please set it in Settings.");
  req.exe_path = *exe;
  req.launch_args = c.profile && present_and_not_blank(c.profile->launch_args_override)
                        ? c.profile->launch_args_override
                        : c.settings.launch_args;
  if (c.profile) req.max_ram_mb = c.profile->max_ram_mb;
  req.data_path = c.settings.data_path;
  return launch_game_process(launcher, req);
}

Result<GameStatus> join_server(GameLauncher& launcher, const stdfs::path& config_dir,
                               std::string_view address) {
  HFM_TRY(Chosen c, load_choice(config_dir));
  LaunchRequest req;
  // An override that is set wins here even when blank: a blank path ends in the error below, and
  // blank arguments add none.
  const std::optional<std::string>& exe =
      c.profile && c.profile->exe_path_override ? c.profile->exe_path_override : c.settings.game_exe_path;
  if (!present_and_not_blank(exe)) return err("Hollowfen executable path is not configured");
  req.exe_path = *exe;
  req.launch_args =
      c.profile && c.profile->launch_args_override ? c.profile->launch_args_override : c.settings.launch_args;
  HFM_TRY(std::string checked, guards::validate_server_address(address));
  req.connect = std::move(checked);
  if (c.profile) req.max_ram_mb = c.profile->max_ram_mb;
  req.data_path = c.settings.data_path;
  return launch_game_process(launcher, req);
}

}  // namespace hfm::game_launcher
