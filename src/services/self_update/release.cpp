// The lookup of the latest release and the choice of its update asset.
#include <string>

#include "foundation/core/ascii.hpp"
#include "foundation/http/client.hpp"
#include "foundation/unicode/unicode.hpp"
#include "foundation/url/guards.hpp"
#include "foundation/version/version.hpp"
#include "services/self_update/self_update.hpp"
#include "services/settings/settings.hpp"

namespace hfm::self_update {
namespace {

// A missing key and a value that is not a string both give nullopt. The view points into the JSON
// value, so that value must outlive it.
std::optional<std::string_view> text_member(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  if (const json::String* s = v ? v->as_string() : nullptr) return std::string_view(*s);
  return std::nullopt;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Accepts the given page only if it is a valid https address under the repository's own path, and
// otherwise builds the releases address. The slash that ends the prefix matters: without it
// "owner/app-other" would pass for "owner/app". Case is ignored in the comparison, but the address
// is returned as serialised.
std::string release_page(std::optional<std::string_view> given, std::string_view repository) {
  const std::string host(url::hosts::kReleaseWebHost);
  const std::string prefix = "https://" + host + "/" + unicode::ascii_lower(repository) + "/";
  if (given) {
    auto parsed = url::validate_https_url(*given);
    if (parsed.ok()) {
      std::string serialised = parsed->href();
      if (unicode::ascii_lower(serialised).starts_with(prefix)) return serialised;
    }
  }
  return "https://" + host + "/" + std::string(repository) + "/releases";
}

struct Candidate {
  std::string name;
  std::string url;
  std::optional<std::string> digest;
};

}  // namespace

// Strips every leading lower-case "v", so "vv1.2.0" gives "1.2.0" while "V1.2.0" stays as it is.
std::string version_from_tag(std::string_view tag) {
  while (!tag.empty() && tag.front() == 'v') tag.remove_prefix(1);
  return std::string(tag);
}

// When either side is not a semantic version there is no order to go by, so any difference counts
// as newer.
bool is_newer_release(std::string_view latest, std::string_view current) {
  if (version::is_semver(latest) && version::is_semver(current))
    return version::compare_versions(current, latest);
  return latest != current;
}

// Takes exactly "sha256:" and 64 hex digits, 7 + 64 = 71 characters after trimming, and returns
// the digits in lower case. Anything else is treated as no digest, not as an error.
std::optional<std::string> parse_asset_digest(const json::Value& asset) {
  std::optional<std::string_view> digest = text_member(asset, "digest");
  if (!digest) return std::nullopt;
  std::string_view d = unicode::trim(*digest);
  constexpr std::string_view kPrefix = "sha256:";
  if (d.size() != kPrefix.size() + 64 || !d.starts_with(kPrefix)) return std::nullopt;
  d.remove_prefix(kPrefix.size());
  for (char c : d) {
    if (ascii::hex_value(c) < 0) return std::nullopt;
  }
  return unicode::ascii_lower(d);
}

bool is_release_api_host(std::string_view host) {
  return url::normalized_host(host) == url::hosts::kReleaseApiHost;
}

// Asked about redirects of the release lookup: the target must be https, carry no user name or
// password, and stay on the API host.
bool allow_release_api_redirect(const url::Url& u) {
  return u.scheme() == "https" && u.username().empty() && u.password().empty() && u.has_host() &&
         is_release_api_host(u.host());
}

LatestRelease read_release(const json::Value& release, std::string_view repository, const AssetRules& rules) {
  LatestRelease out;
  std::optional<std::string_view> tag = text_member(release, "tag_name");
  // A release without a tag is read as "0.0.0" and then compared like any other version.
  out.latest_version = tag ? version_from_tag(*tag) : std::string("0.0.0");
  out.update_available = is_newer_release(out.latest_version, kCurrentVersion);
  out.html_url = release_page(text_member(release, "html_url"), repository);
  if (auto body = text_member(release, "body")) out.release_notes = *body;

  std::optional<Candidate> preferred, zip, exe, msi;
  const json::Value* assets = release.find("assets");
  const json::Array* list = assets ? assets->as_array() : nullptr;
  // Without an asset list the loop runs over an empty array. The temporary lives until the loop
  // ends, so the reference to each asset stays valid.
  for (const json::Value& asset : list ? *list : json::Array{}) {
    std::string name(text_member(asset, "name").value_or(std::string_view()));
    std::string lower = unicode::ascii_lower(name);
    std::optional<std::string_view> address = text_member(asset, "browser_download_url");
    if (!address) continue;
    // An asset whose address does not pass for this repository is skipped, and the rest are still
    // considered.
    auto validated = url::validate_release_asset_url(*address, repository);
    if (!validated.ok()) continue;
    std::string serialised = validated->href();
    // The checksums file is noted but is never a candidate for the update. If several carry the
    // name, the last one stands.
    if (lower == unicode::ascii_lower(kChecksumsName)) {
      out.checksums_url = serialised;
      continue;
    }
    Candidate c{name, serialised, parse_asset_digest(asset)};
    // The name is already in lower case here, so rules.preferred, and rules.excluded below, must
    // be lower case to match. In each kind the first asset found is kept.
    if (lower == rules.preferred && !preferred) {
      preferred = std::move(c);
    } else if (lower.size() >= 4 && ends_with(lower, ".zip")) {
      if (!zip && lower != rules.excluded) zip = std::move(c);
    } else if (rules.installers && lower.size() >= 4 && ends_with(lower, ".exe")) {
      if (!exe) exe = std::move(c);
    } else if (rules.installers && lower.size() >= 4 && ends_with(lower, ".msi")) {
      if (!msi) msi = std::move(c);
    }
  }
  // Rank decides, not the order in the list: with installers allowed, "a.exe" followed by "b.zip"
  // gives the zip. If nothing matched, this refers to the empty msi and the asset fields stay
  // unset, even when update_available is true.
  std::optional<Candidate>& chosen = preferred ? preferred : zip ? zip : exe ? exe : msi;
  if (chosen) {
    out.asset_name = chosen->name;
    out.download_url = chosen->url;
    out.asset_sha256 = chosen->digest;
  }
  return out;
}

// The repository name is validated before it becomes part of the address. Each step that fails
// returns its own error, and the body is read only after a 2xx status and up to kMetadataLimit.
Result<LatestRelease> fetch_latest_release(std::string_view repository) {
  HFM_TRY(std::string repo, settings::validate_github_repo(repository));
  HFM_TRY(url::Url address, url::parse("https://" + std::string(url::hosts::kReleaseApiHost) + "/repos/" +
                                       repo + "/releases/latest"));
  HFM_TRY(auto client,
          http::build_http_client(http::kUserAgent, kLookupTimeout,
                                  http::make_redirect_policy(allow_release_api_redirect, kRedirectLimit)));
  auto response = client.get(address);
  if (!response.ok()) return err("GitHub request failed: " + response.error());
  if (response->status() < 200 || response->status() > 299)
    return err("GitHub API returned HTTP " + response->status_text());
  const http::BodyMessages messages{"GitHub release metadata exceeds size limit",
                                    "Failed to read GitHub release response: "};
  HFM_TRY(std::string body, response->read_body(kMetadataLimit, messages));
  auto parsed = json::json_value_from_str(body);
  if (!parsed.ok()) return err("Failed to parse GitHub release JSON: " + parsed.error());
  return read_release(parsed.value(), repo);
}

// Passes on only part of the release: the checksums address, the asset's name and its digest are
// left out.
Result<AppUpdateInfo> check_app_update() {
  HFM_TRY(LatestRelease r, fetch_latest_release(kReleaseRepository));
  return AppUpdateInfo{std::string(kCurrentVersion),
                       r.latest_version,
                       r.update_available,
                       r.release_notes,
                       r.html_url,
                       r.download_url};
}

}  // namespace hfm::self_update
