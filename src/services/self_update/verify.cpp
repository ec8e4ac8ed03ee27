// The checksum list, the expected SHA-256, the staging folder and the verified download.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "foundation/codec/random.hpp"
#include "foundation/fs/error_text.hpp"
#include "foundation/http/client.hpp"
#include "foundation/http/fetch.hpp"
#include "foundation/http/shared_clients.hpp"
#include "foundation/platform/known_folders.hpp"
#include "foundation/unicode/unicode.hpp"
#include "foundation/url/guards.hpp"
#include "foundation/version/version.hpp"
#include "services/self_update/self_update.hpp"

namespace hfm::self_update {
namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// No line feed here, since find_asset_checksum has already cut the list at each one.
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

// The comparison is exact, so callers lower-case the name first and pass lower-case suffixes. The
// size test keeps the unsigned subtraction from wrapping.
bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Used for the checksum list only; the asset itself is fetched through the shared Releases client
// in download_verified.
Result<http::HttpClient> release_download_client(std::chrono::milliseconds timeout) {
  return http::build_http_client(
      http::kUserAgent, timeout,
      http::make_redirect_policy(url::is_trusted_release_download_url, kRedirectLimit));
}

bool is_success(const http::Response& r) { return r.status() >= 200 && r.status() <= 299; }

// An empty optional means that the release has no list or that the list does not name the asset,
// and expected_sha256 then decides whether the API digest is enough. A list that exists but cannot
// be fetched or read is an error, which stops the installation even when the API gave a digest.
Result<std::optional<std::string>> listed_checksum(const LatestRelease& release) {
  if (!release.checksums_url) return std::optional<std::string>();
  // The address comes from the release data, so it is checked against the repository before any
  // request is made.
  HFM_TRY(url::Url address, url::validate_release_asset_url(*release.checksums_url, kReleaseRepository));
  HFM_TRY(auto client, release_download_client(kChecksumsTimeout));
  auto response = client.get(address);
  if (!response.ok()) return err("Failed to download SHA256SUMS.txt: " + response.error());
  if (!is_success(*response))
    return err("SHA256SUMS.txt download failed with HTTP " + response->status_text());
  HFM_TRY(std::string text,
          response->read_body(kChecksumsLimit, http::labelled_body_messages(kChecksumsName)));
  if (!unicode::is_valid_utf8(text)) return err("SHA256SUMS.txt is not valid UTF-8");
  return find_asset_checksum(text, release.asset_name);
}

// Streams the asset into `staged` while hashing it; a download that does not match
// `want` is never placed there.
Status download_verified(const LatestRelease& release, const std::filesystem::path& staged,
                         const std::string& want) {
  // Requires download_url to be set. install_update ensures this by deriving a staged name only
  // when there is a URL.
  HFM_TRY(url::Url address, url::parse(*release.download_url));
  HFM_TRY(auto client, http::shared_client(http::SharedClient::Releases));
  http::FetchToFile f;
  f.url = std::move(address);
  f.target = staged;
  f.max_bytes = kDownloadLimit;
  f.expected_sha256 = want;
  f.messages.request_failed = "Failed to download update: ";
  f.messages.bad_status = "Update download failed with HTTP ";
  f.messages.declared_too_large = "Update archive exceeds maximum allowed size";
  f.messages.too_large = "Update download exceeded maximum allowed size";
  f.messages.read_failed = "Failed reading update stream: ";
  f.messages.create_failed = "Failed to create staged update file: ";
  f.messages.write_failed = "Failed writing staged update: ";
  f.messages.flush_failed = "Failed syncing staged update: ";
  // Same text as create_failed, so the message alone does not tell the two failures apart.
  f.messages.place_failed = "Failed to create staged update file: ";
  f.messages.digest_mismatch = "Update SHA-256 verification failed; aborting installation";
  HFM_TRY_STATUS(http::fetch_to_file(client, f));
  return {};
}

// Turns " v1.4.0 " into "1.4.0", the form of latest_version. A missing or blank value becomes an
// empty string, which install_update takes as no particular version being demanded.
std::string normalized_expected(const std::optional<std::string>& given) {
  if (!given) return {};
  std::string_view v = unicode::trim(*given);
  while (!v.empty() && v.front() == 'v') v.remove_prefix(1);
  return std::string(v);
}

}  // namespace

// Builds a key for comparing names, not a name to open or download. "*./HFM Linux x64.zip" becomes
// "hfm.linux.x64.zip": the star is the binary-mode mark of sha256sum output, and GitHub lists an
// uploaded file's spaces as dots. Both sides of a comparison have to go through this function.
std::string normalize_asset_name(std::string_view name) {
  name = unicode::trim(name);
  while (!name.empty() && name.front() == '*') name.remove_prefix(1);
  while (name.starts_with("./")) name.remove_prefix(2);
  std::string out = unicode::ascii_lower(name);
  for (char& c : out) {
    if (c == ' ') c = '.';
  }
  return out;
}

// Reads lines of the form "64 hex digits, whitespace, name" and skips those that do not fit
// instead of failing. The first line naming the asset wins, and its digest is returned in lower
// case.
std::optional<std::string> find_asset_checksum(std::string_view list, std::string_view asset_name) {
  const std::string wanted = normalize_asset_name(asset_name);
  while (!list.empty()) {
    std::size_t lf = list.find('\n');
    std::string_view line = list.substr(0, lf);
    // A last line without a line feed leaves an empty view, which ends the loop.
    list = lf == std::string_view::npos ? std::string_view{} : list.substr(lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = unicode::trim(line);
    if (line.empty() || line.front() == '#') continue;
    std::size_t space = 0;
    while (space < line.size() && !is_ascii_space(line[space])) ++space;
    // A line with no whitespace has no name after the digest. Requiring exactly 64 characters also
    // passes over SHA-1 (40) and SHA-512 (128) entries, and guarantees that the substr(65) below
    // stays in range.
    if (space == line.size() || space != 64) continue;
    std::string_view token = line.substr(0, 64);
    bool hex = true;
    for (char c : token) hex = hex && is_hex(c);
    if (!hex) continue;
    // Skips the digest and one separator. Text-mode lines have a second space, which the loop
    // below removes; the star of binary mode is left to normalize_asset_name.
    std::string_view rest = line.substr(65);
    while (!rest.empty() && is_ascii_space(rest.front())) rest.remove_prefix(1);
    if (normalize_asset_name(rest) == wanted) return unicode::ascii_lower(token);
  }
  return std::nullopt;
}

// Two sources that agree, or a single one, give the digest. Two that differ are refused instead of
// one being preferred, and so is a release with neither, so no download starts without a hash to
// meet.
Result<std::string> expected_sha256(const std::optional<std::string>& metadata_digest,
                                    const std::optional<std::string>& listed_checksum) {
  if (metadata_digest && listed_checksum &&
      !version::eq_trimmed_ignore_case(*metadata_digest, *listed_checksum))
    return err("Release SHA-256 metadata mismatch between GitHub API and SHA256SUMS.txt");
  if (metadata_digest) return *metadata_digest;
  if (listed_checksum) return *listed_checksum;
  return err("Release is missing SHA-256 checksum metadata; refusing unverified update");
}

// Only the last extension counts, in any letter case: "Setup.EXE" is an Exe and "a.zip.exe" is
// too. The staged names are fixed, so no part of the release's own asset name ends up in a path.
std::optional<StagedName> staged_name_for(std::string_view asset_name) {
  const std::string lower = unicode::ascii_lower(asset_name);
  if (ends_with(lower, ".zip")) return StagedName{InstallMode::Zip, "update.zip"};
  if (ends_with(lower, ".msi")) return StagedName{InstallMode::Msi, "update-setup.msi"};
  if (ends_with(lower, ".exe")) return StagedName{InstallMode::Exe, "update-setup.exe"};
  return std::nullopt;
}

std::string_view mode_text(InstallMode mode) {
  switch (mode) {
    case InstallMode::Zip:
      return "zip";
    case InstallMode::Msi:
      return "msi";
    case InstallMode::Exe:
      return "exe";
  }
  // Reached only by a value outside the enumerators, since the switch covers all three.
  return "zip";
}

Result<std::filesystem::path> create_staging_dir(const std::filesystem::path& base) {
  auto fail = [](const std::string& why) { return err("Failed to create staging directory: " + why); };
  // Eight random bytes give the 16 hex digits that staging_owner insists on. They are drawn before
  // anything is created, so a failure here leaves nothing behind.
  auto random = codec::random_hex(8);
  if (!random.ok()) return fail(random.error());
  std::error_code ec;
  std::filesystem::create_directories(base, ec);
  // The error code is tested, not the return value, because create_directories also returns false
  // when the folder already exists.
  if (ec) return fail(fs::error_text(ec));
  // For process 4321 the name is "hfm-update-4321-" and 16 hex digits. staging_owner reads the id
  // back from it and both scripts match the prefix before deleting, so the format has to change in
  // all of these places together.
  std::filesystem::path dir =
      base / (std::string(kStagingPrefix) + std::to_string(::getpid()) + "-" + random.value());
  // mkdir fails on anything already there, a planted folder or link included.
  if (::mkdir(dir.c_str(), 0700) != 0) return fail(fs::errno_text(errno));
  return dir;
}

// When both lookups fail, only the cache folder's error is reported.
Result<std::filesystem::path> staging_base() {
  auto local = platform::app_local_data_dir();
  if (local.ok()) return local;
  auto cache = platform::app_cache_dir();
  if (cache.ok()) return cache;
  return err("Failed to resolve update staging directory: " + cache.error());
}

// The version, the asset type and the expected hash are settled before the staging folder is
// created, so a refusal on any of them leaves nothing on disk. A failed download does leave the
// folder, which tidy_staging deals with at a later start.
Status install_update(const std::filesystem::path& base, const std::optional<std::string>& expected_version,
                      const HandOverSelf& self) {
  HFM_TRY(LatestRelease release, fetch_latest_release(kReleaseRepository));
  const std::string expected = normalized_expected(expected_version);
  if (!expected.empty() && expected != release.latest_version)
    return err("Update version mismatch (expected v" + expected + ", found v" + release.latest_version + ")");
  // The asset name counts only when there is also a URL to fetch it from; otherwise the release is
  // treated as having no supported asset.
  auto staged_name = release.download_url ? staged_name_for(release.asset_name) : std::nullopt;
  if (!staged_name)
    return err("Latest release does not contain a supported " + std::string(kLinuxAssets.platform) +
               " update asset");
  HFM_TRY(std::optional<std::string> listed, listed_checksum(release));
  HFM_TRY(std::string want, expected_sha256(release.asset_sha256, listed));
  HFM_TRY(std::filesystem::path stage, create_staging_dir(base));
  const std::filesystem::path staged = stage / staged_name->file_name;
  HFM_TRY_STATUS(download_verified(release, staged, want));
  if (staged_name->mode != InstallMode::Zip)
    return err("Update installers are not supported on this platform");
  // On success the script removes the staging folder itself, so nothing is deleted here.
  return hand_over(stage, staged, self, release.latest_version);
}

}  // namespace hfm::self_update
