#pragma once
// Private to the modpack service: what every reader of a bundle agrees on.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/core/result.hpp"
#include "foundation/zip/reader.hpp"

namespace hfm::modpack {

inline constexpr std::string_view kManifestEntry = "manifest.json";
inline constexpr std::string_view kConfigPrefix = "ModConfig/";

bool bundle_has_configs(const zip::Archive& archive);

// The limits on a bundle's configuration files, applied alike by the restore and by the
// export (so that an export is never refused by its own import): at most 250 files and
// 20 MiB in all, counted both as carried and as formatted for writing.
class ConfigBudget {
 public:
  // Whether one more file may come, before it is read.
  Status room_for_one_more() const;
  // Takes one file (`bytes` already read under the 2 MiB limit) and returns its formatted
  // text, or the message of the first limit it passes or of its JSON.
  Result<std::string> add(std::string_view bytes, std::string_view rel_path);

 private:
  std::size_t files_ = 0;
  std::uint64_t raw_total_ = 0;
  std::uint64_t formatted_total_ = 0;
};

}  // namespace hfm::modpack
