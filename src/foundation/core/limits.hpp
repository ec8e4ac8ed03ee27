#pragma once
// The size limits of reads from outside and the one message every bounded read gives.
#include <cstdint>
#include <string>
#include <string_view>

namespace hfm::limits {

inline constexpr std::uint64_t kMiB = 1024 * 1024;
inline constexpr std::uint64_t kModArchive = 512 * kMiB;
inline constexpr std::uint64_t kModInfo = 256 * 1024;
inline constexpr std::uint64_t kModIcon = 2 * kMiB;
inline constexpr std::uint64_t kModConfig = 2 * kMiB;
inline constexpr std::uint64_t kModDbAnswer = 16 * kMiB;
inline constexpr std::uint64_t kModDbCacheFile = 16 * kMiB;
inline constexpr std::uint64_t kModpackJson = 2 * kMiB;
inline constexpr std::uint64_t kModpackBundle = 25 * kMiB;
inline constexpr std::uint64_t kLogRead = 4 * kMiB;
inline constexpr std::uint64_t kReleaseMetadata = 2 * kMiB;
inline constexpr std::uint64_t kUpdateExecutable = 150 * kMiB;

// "{label} exceeds maximum allowed size ({limit} bytes)"
inline std::string exceeds_message(std::string_view label, std::uint64_t limit) {
  std::string m(label);
  m += " exceeds maximum allowed size (";
  m += std::to_string(limit);
  m += " bytes)";
  return m;
}

// "Failed to read {label}: {cause}"
inline std::string read_failed_message(std::string_view label, std::string_view cause) {
  std::string m = "Failed to read ";
  m += label;
  m += ": ";
  m += cause;
  return m;
}

}  // namespace hfm::limits
