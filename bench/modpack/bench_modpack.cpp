// Modpack figures: encoding and decoding the share code of a 500-mod manifest (target
// at most 2 ms each), and exporting and importing a bundle that carries 250
// configuration files of 8 KiB (target at most 150 ms each). Each figure is the median
// of its rounds. Usage: bench_modpack [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/codec/base64.hpp"
#include "foundation/codec/deflate.hpp"
#include "services/modpack/modpack.hpp"
#include "services/settings/settings.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace hfm;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Takes a copy, so sorting leaves the caller's times in the order of their rounds. It needs at
// least one value; 150 of them give index 75, the upper of the two middle ones.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The body returns nothing to this function, so whatever it creates is also destroyed within the
// timed span.
template <class F>
double measure(int rounds, F&& body) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = Clock::now();
    body();
    times.push_back(ms_since(t0));
  }
  return median(times);
}

// Ends the process from any depth, including from inside a timed lambda, so code after a failed
// check can use the value without another branch. Local objects are not destroyed and the scratch
// folder may stay behind.
[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench_modpack: %s\n", what.c_str());
  std::exit(1);
}

// All fields follow from the index, so the manifest is the same on each run. Entry 20, for
// example, has version 1.3.0, is not pinned and has side "client".
modpack::ModpackManifest big_manifest() {
  modpack::ModpackManifest m;
  m.name = "Benchmark Pack";
  m.description = "Five hundred mods, as a large pack shared in chat would carry.";
  m.game_version = "1.21.0";
  m.created_at = "unix:1767225600";
  for (int i = 0; i < 500; ++i) {
    modpack::ModpackModEntry e;
    e.modid = "benchmod" + std::to_string(i);
    e.name = "Bench Mod Number " + std::to_string(i);
    e.version = "1." + std::to_string(i % 17) + "." + std::to_string(i % 5);
    e.pinned = i % 3 == 0;
    e.side = i % 2 ? "both" : "client";
    m.mods.push_back(std::move(e));
  }
  return m;
}

// A configuration file of `size` bytes: a JSON object of numbered settings.
std::string config_text(int n, std::size_t size) {
  std::string s = "{\n";
  // The reserve of 40 bytes covers one more setting line and the ending. With a three-digit k a
  // line takes at most 23 bytes, and the ending needs 15, so the padding length below cannot go
  // negative.
  for (int k = 0; s.size() + 40 < size; ++k) {
    s += "  \"setting" + std::to_string(k) + "\": " + std::to_string((n * 7919 + k * 31) % 100000) + ",\n";
  }
  s += "  \"end\": true";
  // Spaces before the closing brace are valid JSON and bring the text to exactly the requested
  // size, with 2 bytes left for the newline and brace.
  s.append(size - s.size() - 2, ' ');
  s += "\n}";
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;

  const modpack::ModpackManifest manifest = big_manifest();
  // Encoded once outside the timings, both to check for an error and to give the decoding its
  // input.
  auto code = modpack::encode_share_code(manifest);
  if (!code.ok()) fail(code.error());
  // A single call is short, so ten times as many rounds are used as for the bundle: 150 by
  // default.
  const double encode_ms = measure(rounds * 10, [&] { (void)modpack::encode_share_code(manifest); });
  const double decode_ms = measure(rounds * 10, [&] {
    if (!modpack::decode_share_code(code.value()).ok()) fail("decode failed");
  });
  std::printf("share code, 500 mods: %zu bytes of code\n", code->size());
  std::printf("  encode  %.3f ms (target <= 2 ms)\n", encode_ms);
  std::printf("  decode  %.3f ms (target <= 2 ms)\n", decode_ms);
  // The encode's steps one by one, to show where its time goes.
  const std::string json = modpack::manifest_compact_json(manifest);
  const std::string deflated = codec::deflate_raw(json, 9).value();
  const double json_ms = measure(rounds * 10, [&] { (void)modpack::manifest_compact_json(manifest); });
  const double deflate_ms = measure(rounds * 10, [&] { (void)codec::deflate_raw(json, 9); });
  // The input is the deflated data, not the JSON, so this step is timed on the size it has within
  // the encoding.
  const double base64_ms =
      measure(rounds * 10, [&] { (void)codec::base64_encode(deflated, codec::kBase64UrlSafeNoPad); });
  std::printf("    of which JSON %.3f ms (%zu bytes), deflate %.3f ms (%zu bytes), base64 %.3f ms\n", json_ms,
              json.size(), deflate_ms, deflated.size(), base64_ms);

  const char* tmp = std::getenv("TMPDIR");
  const stdfs::path root = stdfs::path(tmp ? tmp : "/tmp") / "hfm-bench-modpack";
  // The folder name is the same for each run, so files left by a run that stopped early are
  // cleared first. Two runs at once would disturb each other.
  stdfs::remove_all(root);
  const stdfs::path config = root / "config", data = root / "data";
  stdfs::create_directories(config);
  for (int i = 0; i < 250; ++i) {
    // Spreads the files over 25 folders of 10 each; file 27 becomes mod2/cfg27.json.
    const stdfs::path file =
        data / "ModConfig" / ("mod" + std::to_string(i % 25)) / ("cfg" + std::to_string(i) + ".json");
    stdfs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << config_text(i, 8 * 1024);
  }
  settings::AppSettings s;
  s.data_path = data.string();
  if (auto st = settings::save_settings(config, s); !st.ok()) fail(st.error());
  if (auto p = profiles::add_profile(config, data, "Bench", false); !p.ok()) fail(p.error());

  const stdfs::path bundle = root / "bench.hfmpack.zip";
  modpack::ExportArgs args{"bench", bundle.string(), "Bench Pack", std::nullopt, std::nullopt, true};
  // Each round exports to the same path, and the bundle found there afterwards is the one used by
  // the imports below.
  const double export_ms = measure(rounds, [&] {
    auto m = modpack::export_modpack_archive(config, data, args);
    if (!m.ok()) fail(m.error());
  });

  // Every round restores into a ModConfig folder that does not hold the files yet, as a
  // first import on another player's machine does.
  const stdfs::path restored_root = root / "restored";
  // apply_modpack_import() is passed the config folder but no data folder, so the saved settings
  // have to point to the restore target before the loop starts.
  settings::AppSettings other;
  other.data_path = restored_root.string();
  if (auto st = settings::save_settings(config, other); !st.ok()) fail(st.error());
  // Read once, untimed, for the restore figure. The import below gets the path instead, so its
  // time includes reading the bundle.
  auto read_bundle = modpack::resolve_modpack_source(bundle.string());
  if (!read_bundle.ok()) fail(read_bundle.error());

  std::vector<double> restore_times, import_times;
  moddb::ModDbState moddb;
  std::uint64_t restored = 0;
  for (int i = 0; i < rounds; ++i) {
    stdfs::remove_all(restored_root);
    auto t0 = Clock::now();
    auto n = modpack::restore_bundled_configs(read_bundle->bundle_bytes, restored_root);
    if (!n.ok()) fail(n.error());
    restore_times.push_back(ms_since(t0));

    // Removes what the restore just wrote, so the import starts from the same empty state. The
    // clock is restarted after the removal to keep that out of the figure.
    stdfs::remove_all(restored_root);
    t0 = Clock::now();
    auto r =
        modpack::apply_modpack_import(config, moddb, {}, {bundle.string(), std::nullopt, true, std::nullopt});
    if (!r.ok()) fail(r.error());
    import_times.push_back(ms_since(t0));
    restored = r->restored_configs;
  }
  std::printf("bundle, 250 config files of 8 KiB: %ju bytes\n",
              static_cast<std::uintmax_t>(stdfs::file_size(bundle)));
  std::printf("  export  %.1f ms (target <= 150 ms)\n", export_ms);
  std::printf("  import  %.1f ms (target <= 150 ms; %ju files restored, new profile applied)\n",
              median(import_times), static_cast<std::uintmax_t>(restored));
  // This comes from separate calls made before each import, not from a measurement inside it, so
  // it is an estimate of the share.
  std::printf("    of which the restore of the files alone %.1f ms\n", median(restore_times));
  stdfs::remove_all(root);
  return 0;
}
