// A game log: read for the viewer and scanned for the crash report (against one installed
// mod), and the bytes as a log path named by the page.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "services/game_logs/game_logs.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path data_dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("hfm-fuzz-gamelog-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d / "Logs");
    return d;
  }();
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::ofstream(data_dir / "Logs" / "client-main.log", std::ios::binary | std::ios::trunc) << text;
  std::ofstream(data_dir / "Logs" / "crash-report.log", std::ios::binary | std::ios::trunc) << text;
  (void)hfm::game_logs::read_log_file(data_dir, "client-main.log");
  hfm::local_mods::LocalMod mod;
  mod.modid = "stonepaths";
  mod.name = "Stone Paths";
  mod.filename = "stonepaths_1.2.0.zip";
  (void)hfm::game_logs::analyze_logs(data_dir, {mod});
  (void)hfm::game_logs::validate_log_path(data_dir, text);
  return 0;
}
