#pragma once
// The application's own updates: the lookup of the latest release on the release site,
// the verified download into a fresh staging folder, and the hand-over to a script that
// installs the update once the application has ended.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/core/limits.hpp"
#include "foundation/core/result.hpp"
#include "foundation/core/version.hpp"
#include "foundation/json/json.hpp"
#include "foundation/url/hosts.hpp"
#include "foundation/url/url.hpp"

namespace hfm::self_update {

inline constexpr std::string_view kCurrentVersion = kAppVersion;
inline constexpr std::string_view kReleaseRepository = url::hosts::kReleaseRepository;
// The update asset of each platform; only this platform's name is preferred here, the
// other keeps its place in the asset table and is never chosen on Linux.
inline constexpr std::string_view kWindowsAssetName = "hfm-windows-x64.zip";
inline constexpr std::string_view kLinuxAssetName = "hfm-linux-x64.zip";
inline constexpr std::string_view kChecksumsName = "SHA256SUMS.txt";
inline constexpr std::uint64_t kMetadataLimit = limits::kReleaseMetadata;
inline constexpr std::uint64_t kChecksumsLimit = 64 * 1024;
inline constexpr std::uint64_t kDownloadLimit = 150 * limits::kMiB;
inline constexpr std::uint64_t kExecutableLimit = limits::kUpdateExecutable;
inline constexpr std::chrono::milliseconds kLookupTimeout{20000};
inline constexpr std::chrono::milliseconds kChecksumsTimeout{30000};
inline constexpr std::chrono::milliseconds kDownloadTimeout{180000};
inline constexpr std::size_t kRedirectLimit = 5;
inline constexpr std::string_view kStagingPrefix = "hfm-update-";

// What the page receives from check_app_update; every key is always written.
struct AppUpdateInfo {
  std::string current_version;
  std::string latest_version;
  bool update_available = false;
  std::optional<std::string> release_notes;
  std::string html_url;
  std::optional<std::string> download_url;
  bool operator==(const AppUpdateInfo&) const = default;
};

inline auto json_record(json::Tag<AppUpdateInfo>) {
  using json::field;
  using A = AppUpdateInfo;
  return json::record<A>("AppUpdateInfo", field("currentVersion", &A::current_version),
                         field("latestVersion", &A::latest_version),
                         field("updateAvailable", &A::update_available),
                         field("releaseNotes", &A::release_notes), field("htmlUrl", &A::html_url),
                         field("downloadUrl", &A::download_url));
}

// The lookup's result, with the fields only an installation uses.
struct LatestRelease {
  std::string latest_version;
  bool update_available = false;
  std::optional<std::string> release_notes;
  std::string html_url;
  std::optional<std::string> download_url;
  std::string asset_name;                   // as listed; empty when no asset was chosen
  std::optional<std::string> asset_sha256;  // 64 lower-case hex digits
  std::optional<std::string> checksums_url;
};

// ---------------------------------------------------------------- lookup

// Which assets a platform installs: its preferred zip first, then any other zip but the
// other platform's, then (Windows only) an installer.
struct AssetRules {
  std::string_view preferred;
  std::string_view excluded;
  bool installers = false;
  std::string_view platform;  // named in the "no supported asset" message
};
inline constexpr AssetRules kLinuxAssets{kLinuxAssetName, kWindowsAssetName, false, "Linux"};
inline constexpr AssetRules kWindowsAssets{kWindowsAssetName, "", true, "Windows"};

// The release JSON read into a LatestRelease for `repository` (already normalised).
// Tolerates every missing or malformed key.
LatestRelease read_release(const json::Value& release, std::string_view repository,
                           const AssetRules& rules = kLinuxAssets);

// GET /repos/{repo}/releases/latest on the release API host.
Result<LatestRelease> fetch_latest_release(std::string_view repository);
Result<AppUpdateInfo> check_app_update();

// "sha256:" and 64 hex digits (after trimming) -> the digits lower-cased.
std::optional<std::string> parse_asset_digest(const json::Value& asset);
bool allow_release_api_redirect(const url::Url& url);
bool is_release_api_host(std::string_view host);

// A tag without its leading lower-case "v"s; "0.0.0" for a missing tag.
std::string version_from_tag(std::string_view tag);
// Strict semantic versions compared when both parse, else whether the texts differ.
bool is_newer_release(std::string_view latest, std::string_view current);

// ---------------------------------------------------------------- verification

std::string normalize_asset_name(std::string_view name);
std::optional<std::string> find_asset_checksum(std::string_view list, std::string_view asset_name);
// The SHA-256 the download must have, or one of the two refusals.
Result<std::string> expected_sha256(const std::optional<std::string>& metadata_digest,
                                    const std::optional<std::string>& listed_checksum);

enum class InstallMode { Zip, Msi, Exe };
struct StagedName {
  InstallMode mode;
  std::string file_name;  // "update.zip", "update-setup.msi", "update-setup.exe"
};
std::optional<StagedName> staged_name_for(std::string_view asset_name);
std::string_view mode_text(InstallMode mode);

// The folder for one attempt: "hfm-update-{pid}-{16 hex}" directly under `base`,
// created exclusively (a folder that already exists is never used).
Result<std::filesystem::path> create_staging_dir(const std::filesystem::path& base);

// ---------------------------------------------------------------- hand-over

// How the application runs, so that the update starts it again the same way: in the
// browser mode on the same port with the same session token (the open page reconnects),
// or with its window.
inline constexpr std::string_view kSessionTokenVariable = "HFM_SESSION_TOKEN";
struct RestartAs {
  bool browser = false;
  std::uint16_t port = 0;
  std::string token;
};

// Who is handing over: the process the script waits for and the executable it replaces.
struct HandOverSelf {
  long pid = 0;
  std::filesystem::path executable;
  RestartAs restart{};
};
// This process. "Failed to locate current executable: {}". An executable that was
// replaced on disk while it runs is named by its path without the system's " (deleted)".
Result<HandOverSelf> current_process();
// The executable named by the /proc/self/exe link text: " (deleted)" dropped when the
// running file was replaced or removed; an error when nothing is left at that path.
Result<std::filesystem::path> executable_from_link(const std::filesystem::path& link_text);

// The text of the POSIX hand-over script "apply-update.sh", and of the Windows one
// "apply-update.ps1"; neither holds a path: everything that varies comes from the
// environment (HFM_PARENT_PID, HFM_INSTALL_MODE, HFM_STAGED_PATH, HFM_TARGET_EXE,
// HFM_INSTALL_DIR, HFM_STAGE_DIR).
std::string_view posix_handover_script();
std::string_view windows_handover_script();
// The Windows start of the script: powershell.exe and its arguments.
std::vector<std::string> windows_handover_command(std::string_view script_path);
// The folder the "exe" installer is told to use; nothing for a development build.
std::optional<std::string> install_dir_for_mode(std::string_view executable_path);

// The files of the install that an update replaces: the executable (under its own name)
// and the window module beside it when the install has one. Nothing else there is ours.
inline constexpr std::string_view kReleaseExecutable = "hollowfen-mod-manager";
inline constexpr std::string_view kWindowModule = "hollowfen-window.so";

// The verified zip's files that the install holds unpacked into "{stage}/HFM-update"
// under their installed names, the install folder checked (renames, links, free space),
// the script written and started detached. Returns once the script runs.
Status hand_over(const std::filesystem::path& stage_dir, const std::filesystem::path& staged_zip,
                 const HandOverSelf& self, std::string_view version);

// The whole installation up to a started hand-over. `expected_version` as the page sent it.
Status install_update(const std::filesystem::path& staging_base,
                      const std::optional<std::string>& expected_version, const HandOverSelf& self);

// The start's look at the staging base: a hand-over that a crash interrupted is finished
// (when this process is the update's version) or undone, the folders of attempts that no
// running process owns are removed but the newest failed one, and a hand-over that failed
// since the last start is described once. Returns that description, if any. For the
// start, before this process makes an attempt of its own.
std::optional<std::string> tidy_staging(const std::filesystem::path& staging_base,
                                        std::string_view running_version);

// The staging base: the local data folder, else the cache folder.
// "Failed to resolve update staging directory: {}".
Result<std::filesystem::path> staging_base();

}  // namespace hfm::self_update
