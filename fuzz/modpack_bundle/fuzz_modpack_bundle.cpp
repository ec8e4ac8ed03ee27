// A downloaded modpack: read as an import source both as a bundle (a zip) and as a bare
// .hfmpack manifest; a bundle that reads has its ModConfig files restored into a scratch
// data folder of this process.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "services/modpack/modpack.hpp"

namespace {
const std::filesystem::path& scratch() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("hfm-fuzz-bundle-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const auto file = scratch() / "pack.zip";
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  auto resolved = hfm::modpack::resolve_modpack_source(file.string());
  // The same bytes as a bare manifest file.
  const auto manifest = scratch() / "pack.hfmpack";
  std::ofstream(manifest, std::ios::binary | std::ios::trunc) << bytes;
  (void)hfm::modpack::resolve_modpack_source(manifest.string());
  (void)hfm::modpack::bundle_has_configs(bytes);
  if (resolved.ok()) {
    const auto data_dir = scratch() / "data";
    (void)hfm::modpack::restore_bundled_configs(bytes, data_dir);
    std::error_code ec;
    std::filesystem::remove_all(data_dir, ec);
  }
  return 0;
}
