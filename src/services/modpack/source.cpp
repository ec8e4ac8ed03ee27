// From the import's source text to one validated manifest and its hash.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <system_error>

#include "foundation/fs/bounded_read.hpp"
#include "foundation/fs/error_text.hpp"
#include "foundation/http/client.hpp"
#include "foundation/unicode/unicode.hpp"
#include "foundation/url/guards.hpp"
#include "foundation/zip/reader.hpp"
#include "services/modpack/bundle_rules.hpp"
#include "services/modpack/modpack.hpp"

namespace hfm::modpack {
namespace stdfs = std::filesystem;

namespace {

// Limits for one remote fetch: 30000 ms handed to the client as its timeout, and at most 5
// redirects handed to the redirect policy.
constexpr std::chrono::milliseconds kRemoteTimeout{30000};
constexpr std::size_t kRemoteRedirects = 5;

// A name that looks public may still resolve to a local or private address; the client
// tests the address it actually connected to, at every hop.
Result<http::HttpClient> remote_client() {
  const auto policy = http::make_redirect_policy(is_local_host_callback, kRemoteRedirects);
  const http::ClientOptions options{.refuse_private_peers = true};
#ifdef HFM_TEST_SEAMS
  // HFM_TEST_PUBLIC_PEERS ("127.0.0.2,...") names the loopback servers that stand for
  // public hosts in tests.
  http::TestTransport transport;
  if (const char* peers = std::getenv("HFM_TEST_PUBLIC_PEERS")) {
    std::string_view rest(peers);
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      // A comma at position 0 marks an empty name, which is skipped: "a,,b" adds a, then ",b" adds
      // nothing, then b is added. Without a comma, find returns npos and substr takes the whole
      // rest.
      if (comma != 0) transport.public_peers.emplace_back(rest.substr(0, comma));
      rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
  }
  return http::build_http_client(http::kUserAgent, kRemoteTimeout, policy, transport, options);
#else
  return http::build_http_client(http::kUserAgent, kRemoteTimeout, policy, options);
#endif
}

// Last step shared by the remote, bundle and plain file routes. Validation comes before hashing,
// so a rejected manifest never gets a hash. `extra` is a view of the whole archive for a bundle
// and nullopt for a bare manifest; the viewed bytes must stay in place until this returns.
Result<ResolvedModpack> finish(ModpackManifest manifest, std::optional<std::string_view> extra) {
  HFM_TRY_STATUS(validate_modpack_manifest(manifest));
  HFM_TRY(std::string hash, manifest_hash(manifest, extra));
  return ResolvedModpack{std::move(manifest), std::move(hash), false, {}};
}

// The host is tested before a client is built, so a URL that is plainly local costs no connection.
// A public-looking name is left to the client's check of the connected peer.
Result<ResolvedModpack> resolve_remote(std::string_view text) {
  HFM_TRY(url::Url address, url::validate_https_url(text));
  if (url::is_local_or_private_host(address)) {
    return err("Remote modpack URLs cannot target local or private network hosts");
  }
  HFM_TRY(http::HttpClient client, remote_client());
  auto sent = client.get(address);
  if (!sent.ok()) return err("Failed to fetch remote modpack manifest: " + sent.error());
  http::Response response = std::move(sent).value();
  // A status outside 200 to 299, such as 304 or 404, ends here before the body is read, so an
  // error page is never parsed as a manifest.
  if (response.status() < 200 || response.status() > 299) {
    return err("Remote manifest returned HTTP " + response.status_text());
  }
  const http::BodyMessages messages{"Remote modpack manifest exceeds size limit",
                                    "Failed to read remote manifest body: "};
  HFM_TRY(std::string body, response.read_body(kMaxManifestBytes, messages));
  auto manifest = parse_manifest_json(body);
  if (!manifest.ok()) return err("Failed to parse remote manifest JSON: " + manifest.error());
  return finish(std::move(manifest).value(), std::nullopt);
}

// The whole file under `limit`; `open_failed` prefixes the system's text.
Result<std::string> read_whole(const stdfs::path& path, std::string_view open_failed, std::uint64_t limit,
                               std::string_view label) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // errno is copied first because building the message allocates, and later library calls may
    // overwrite it.
    const int e = errno;
    return err(std::string(open_failed) + fs::errno_text(e));
  }
  // The result is held rather than returned at once, so that the descriptor is closed whether the
  // read succeeded or failed.
  auto bytes = fs::read_file_limited(fd, limit, label);
  ::close(fd);
  return bytes;
}

// Reads the archive into memory once; the same bytes are then parsed, hashed and returned, so a
// file that changes on disk afterwards cannot make the three disagree.
Result<ResolvedModpack> resolve_bundle(const stdfs::path& path) {
  HFM_TRY(std::string bytes,
          read_whole(path, "Failed to open zip: ", kMaxBundleBytes, "Modpack zip archive"));
  // Declared outside the block because they must outlive the archive. The archive is opened over a
  // view of `bytes`, and the block ends its life before `bytes` is moved into the result.
  ModpackManifest manifest;
  bool has_configs = false;
  {
    auto opened = zip::Archive::open_memory(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    if (!opened.ok()) return err("Invalid modpack zip archive: " + opened.error());
    const zip::Archive& archive = opened.value();
    has_configs = bundle_has_configs(archive);

    std::size_t manifests = 0;
    // Counted over all entries because find() hands back a single entry and could not reveal a
    // duplicate.
    for (const auto& entry : archive.entries()) manifests += entry.name == kManifestEntry ? 1 : 0;
    // Zip tools disagree on which of two equal names counts; such a bundle means
    // different packs to different readers.
    if (manifests > 1) return err("Zip archive holds more than one manifest.json");
    const zip::Entry* entry = archive.find(kManifestEntry);
    if (!entry) return err("Zip archive is missing manifest.json");
    // The mode is optional: an entry that carries none passes this test. A symlink entry stores
    // its target's path as content, not a manifest.
    if (auto mode = entry->unix_mode(); mode && zip::mode_is_symlink(*mode)) {
      return err("manifest.json cannot be a symlink");
    }
    auto reader = archive.open_entry(*entry);
    if (!reader.ok()) return err("Zip archive is missing manifest.json");
    // The limit on the archive bounds only its packed size. A small archive can unpack to
    // something far larger, so the entry is read under the manifest's own limit.
    HFM_TRY(std::string json,
            zip::read_pack_entry_limited(reader.value(), kMaxManifestBytes, "manifest.json"));
    auto parsed = parse_manifest_json(json);
    if (!parsed.ok()) return err("Failed to parse manifest.json: " + parsed.error());
    manifest = std::move(parsed).value();
  }
  // finish() must run before the move below, since it hashes a view of `bytes`.
  HFM_TRY(ResolvedModpack resolved, finish(std::move(manifest), bytes));
  resolved.has_configs = has_configs;
  resolved.bundle_bytes = std::move(bytes);
  return resolved;
}

Result<ResolvedModpack> resolve_manifest_file(const stdfs::path& path) {
  HFM_TRY(std::string bytes,
          read_whole(path, "Failed to open manifest file: ", kMaxManifestBytes, "Modpack manifest file"));
  auto manifest = parse_manifest_json(bytes);
  if (!manifest.ok()) return err("Failed to parse manifest file: " + manifest.error());
  return finish(std::move(manifest).value(), std::nullopt);
}

// The text after the last '.' of the file name; a name whose only '.' starts it has none.
bool has_zip_extension(const stdfs::path& path) {
  // "pack.tar.ZIP" gives "ZIP" and counts as a bundle; ".zip" has its only dot at position 0 and
  // is read as a plain manifest file.
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string_view ext = std::string_view(name).substr(dot + 1);
  return ext.size() == 3 && unicode::eq_ascii_ignore_case(ext, "zip");
}

}  // namespace

// True means the URL may pass as public: https, no user name or password, and a host that is
// neither local nor private. remote_client() gives it to the redirect policy.
bool is_local_host_callback(const url::Url& url) {
  return url.scheme() == "https" && url.username().empty() && url.password().empty() &&
         !url::is_local_or_private_host(url);
}

// Tries the forms in a fixed order: share code, URL, then file path. The prefixes are matched with
// exact case, and plain http is refused by name before the text could be taken for a path.
Result<ResolvedModpack> resolve_modpack_source(std::string_view source) {
  const std::string_view text = unicode::trim(source);
  if (text.starts_with(kShareCodePrefix)) {
    HFM_TRY(ModpackManifest manifest, decode_share_code(text));
    HFM_TRY(std::string hash, manifest_hash(manifest));
    return ResolvedModpack{std::move(manifest), std::move(hash), false, {}};
  }
  if (text.starts_with("http://")) return err("Remote modpack URLs must use https://");
  if (text.starts_with("https://")) return resolve_remote(text);

  const stdfs::path path{std::string(text)};
  std::error_code ec;
  // The error_code overload reports a failed lookup as false instead of throwing, so a missing
  // file, a directory and empty text all end in the general message below.
  if (!text.empty() && stdfs::is_regular_file(path, ec)) {
    return has_zip_extension(path) ? resolve_bundle(path) : resolve_manifest_file(path);
  }
  return err("Provide a valid .hfmpack file, https:// URL, or hfm1: share code");
}

}  // namespace hfm::modpack
