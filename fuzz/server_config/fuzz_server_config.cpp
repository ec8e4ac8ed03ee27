// A serverconfig.json as the dedicated server (or anyone) left it in the data folder, and
// the same bytes as the raw text the page saves.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "services/server/server.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path folder = [] {
    auto d = std::filesystem::temp_directory_path() / ("hfm-fuzz-serverconfig-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  std::ofstream(folder / "serverconfig.json", std::ios::binary | std::ios::trunc)
      << std::string(reinterpret_cast<const char*>(data), size);
  (void)hfm::server::read_server_config(folder);
  (void)hfm::server::save_server_config_raw(folder,
                                            std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
