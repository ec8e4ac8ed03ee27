// Reading and compact writing speed of the JSON layer on a generated document shaped
// like the mod database cache (16 MiB, or the MiB given as the first argument), with
// simdjson, RapidJSON and Python's json module on the same text for scale (not with
// --ours as the second argument).
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <simdjson.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/codec/base64.hpp"
#include "foundation/json/json.hpp"

using hfm::json::Array;
using hfm::json::Object;
using hfm::json::Value;

namespace {

// The draw is taken modulo the table length, so words can be added without touching the index. Raw
// mt19937 output is fixed by the C++ standard, unlike that of the library distributions, so a seed
// gives the same words with each standard library. The non-ASCII entries put multi-byte UTF-8 into
// the document.
std::string word(std::mt19937& rng) {
  static const char* kWords[] = {"farm",     "tools",   "better",  "crafting", "ruins",
                                 "expanded", "lantern", "Größere", "Höhlen",   "村",
                                 "改良",     "wolf",    "trader",  "quest",    "storage"};
  return kWords[rng() % (sizeof kWords / sizeof *kWords)];
}

// Words are joined by single spaces with none at either end; a count of 0 gives an empty string.
std::string sentence(std::mt19937& rng, int words) {
  std::string s;
  for (int i = 0; i < words; ++i) {
    if (i) s += ' ';
    s += word(rng);
  }
  return s;
}

Value summary(std::mt19937& rng, int id) {
  Array ids;
  // Neighbouring mods overlap in these numbers: id 7 gets suffixes 7 and 8, id 8 gets 8 and 9.
  for (int i = 0; i < 2; ++i) ids.push_back(sentence(rng, 1) + std::to_string(id + i));
  Array tags;
  // The length is drawn once, before the loop, and runs from 0 to 3, so empty tag arrays occur as
  // well.
  for (int i = 0, n = static_cast<int>(rng() % 4); i < n; ++i) tags.push_back(sentence(rng, 1));
  // Braced initialisers are evaluated left to right, which keeps the draws from rng in a fixed
  // order and the document reproducible. In the last field, id % 9 + 1 keeps the day to one digit
  // from 1 to 9 (id 8 gives 05-09, id 9 gives 05-01), so the literal zero before it is right.
  return Object{{"modid", id},
                {"assetid", 100000 + id},
                {"downloads", static_cast<int>(rng() % 5000000)},
                {"follows", static_cast<int>(rng() % 20000)},
                {"trendingpoints", static_cast<int>(rng() % 900)},
                {"comments", static_cast<int>(rng() % 300)},
                {"name", sentence(rng, 3)},
                {"summary", sentence(rng, 14)},
                {"modidstrs", Value(std::move(ids))},
                {"author", sentence(rng, 1)},
                {"urlalias", Value()},
                {"side", "both"},
                {"type", "mod"},
                {"logo", "https://moddb.example/files/asset/" + std::to_string(id) + "/logo.png"},
                {"tags", Value(std::move(tags))},
                {"lastreleased", "2024-05-0" + std::to_string(id % 9 + 1) + " 12:00:00"}};
}

// Adds whole lists of 200 mods until their compact size reaches the target, so the text overshoots
// by up to about one list. A target of 0 gives a document with an empty "lists" object.
std::string make_document(std::size_t target) {
  // The constant seed makes the text the same on each run with the same target, so figures of
  // different runs can be compared.
  std::mt19937 rng(42);
  Object lists;
  int id = 1;
  std::size_t approx = 0;
  for (int key = 0; approx < target; ++key) {
    Array mods;
    // The id runs on from list to list, so no two mods in the document share a modid.
    for (int i = 0; i < 200; ++i) mods.push_back(summary(rng, id++));
    Value list = Object{{"fetched_at", 1715000000 + key},
                        {"data", Object{{"statuscode", "200"}, {"mods", Value(std::move(mods))}}}};
    // The list is serialised here just to learn its size, and this has to happen before the next
    // statement moves it away. Keys and the outer object are not counted.
    approx += hfm::json::to_compact(list).size();
    // The key number is different each time, so no entry replaces an earlier one.
    lists.insert_or_assign("tags=" + std::to_string(key) + "&order=downloads", std::move(list));
  }
  return hfm::json::to_compact(Value(Object{{"lists", Value(std::move(lists))}, {"details", Object{}}}));
}

// The same document as records, the way the cache is read and written.
struct Summary {
  std::int64_t modid = 0, assetid = 0, downloads = 0, follows = 0, trendingpoints = 0, comments = 0;
  std::string name, summary;
  std::vector<std::string> modidstrs;
  std::string author;
  // summary() writes null for this key, a state that a plain string could not hold.
  std::optional<std::string> urlalias;
  std::string side, type, logo;
  std::vector<std::string> tags;
  std::string lastreleased;
  // The names must stay equal to the keys that summary() writes. They are also listed in the same
  // order, so records and generated text have their fields in the same sequence.
  static auto json_record() {
    using namespace hfm::json;
    using S = Summary;
    return record<S>(
        "Summary", field("modid", &S::modid), field("assetid", &S::assetid),
        field("downloads", &S::downloads), field("follows", &S::follows),
        field("trendingpoints", &S::trendingpoints), field("comments", &S::comments), field("name", &S::name),
        field("summary", &S::summary), field("modidstrs", &S::modidstrs), field("author", &S::author),
        field("urlalias", &S::urlalias), field("side", &S::side), field("type", &S::type),
        field("logo", &S::logo), field("tags", &S::tags), field("lastreleased", &S::lastreleased));
  }
};
struct ListData {
  std::string statuscode;
  std::vector<Summary> mods;
  static auto json_record() {
    using namespace hfm::json;
    return record<ListData>("ListData", field("statuscode", &ListData::statuscode),
                            field("mods", &ListData::mods));
  }
};
struct ListEntry {
  std::uint64_t fetched_at = 0;
  ListData data;
  static auto json_record() {
    using namespace hfm::json;
    return record<ListEntry>("ListEntry", field("fetched_at", &ListEntry::fetched_at),
                             field("data", &ListEntry::data));
  }
};
struct CacheDoc {
  // Iteration order of an unordered_map is unspecified, so the lists may be written in another
  // order than they were read. The record text is therefore not compared with the input.
  std::unordered_map<std::string, ListEntry> lists;
  // Kept as a generic Value; the generated document has an empty object here.
  std::unordered_map<std::string, Value> details;
  static auto json_record() {
    using namespace hfm::json;
    return record<CacheDoc>("CacheDoc", field("lists", &CacheDoc::lists),
                            field("details", &CacheDoc::details));
  }
};

// Median of `runs` timings.
template <class F>
double median_seconds(int runs, F&& f) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    // The callable has to return a value. Returning what it built keeps that object alive past the
    // second clock reading.
    auto result = f();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    (void)result;  // freed outside the timed span
    times.push_back(s);
  }
  std::sort(times.begin(), times.end());
  // With 7 runs this is index 3, the fourth smallest. An even number of runs gives the upper of
  // the two middle values, and at least one run is required.
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 16;
  const std::string text = make_document(mib << 20);
  // Rates use decimal megabytes while the size argument is in binary ones: 16 MiB is about 16.8
  // MB.
  const double mb = static_cast<double>(text.size()) / 1e6;
  std::filesystem::path file = std::filesystem::temp_directory_path() / "hfm_bench_json.json";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before Python opens it.
  std::ofstream(file, std::ios::binary) << text;

  // This untimed read checks that the text is accepted and supplies the tree for the write
  // timings; the timed reads do not look at their results.
  auto parsed = hfm::json::json_value_from_str(text);
  if (!parsed.ok()) {
    std::fprintf(stderr, "read failed: %s\n", parsed.error().c_str());
    return 1;
  }
  const Value& doc = parsed.value();
  double read_s = median_seconds(7, [&] { return hfm::json::json_value_from_str(text); });
  double write_s = median_seconds(7, [&] { return hfm::json::to_compact(doc); });
  // The text came from the same writer, so reading and writing it again should reproduce it byte
  // for byte. A difference is reported but does not change the exit status.
  if (hfm::json::to_compact(doc) != text) std::fprintf(stderr, "warning: written text differs\n");

  std::printf("document: %.1f MB\n", mb);
  std::printf("hfm::json read (into Value): %.0f MB/s\n", mb / read_s);
  std::printf("hfm::json compact write:     %.0f MB/s\n", mb / write_s);

  // Records: the text the record writer makes (fields in declaration order).
  auto records = hfm::json::decode_json<CacheDoc>(text);
  if (!records.ok()) {
    std::fprintf(stderr, "record read failed: %s\n", records.error().c_str());
    return 1;
  }
  const std::string record_text = hfm::json::encode_compact(records.value());
  // The record figures are divided by the size of their own text, which need not equal that of the
  // input.
  const double record_mb = static_cast<double>(record_text.size()) / 1e6;
  double record_read_s = median_seconds(7, [&] { return hfm::json::decode_json<CacheDoc>(record_text); });
  double record_write_s = median_seconds(7, [&] { return hfm::json::encode_compact(records.value()); });
  std::printf("hfm::json read (records):    %.0f MB/s\n", record_mb / record_read_s);
  std::printf("hfm::json write (records):   %.0f MB/s\n", record_mb / record_write_s);

  // The option is looked for in second place, so a size has to be given before it.
  if (argc > 2 && std::string(argv[2]) == "--ours") return 0;

  // References: simdjson's DOM (parser reused, as it is meant to be) and RapidJSON's DOM.
  simdjson::dom::parser simd;
  // simdjson reads in wide blocks that may run past the end of the input, so it needs padding
  // there. The padded copy is made outside the timings.
  simdjson::padded_string padded(text);
  // An element is a view into memory that the parser owns. Later parses with simd overwrite that
  // memory, and this view still fits for the write timing because they parse the same text.
  simdjson::dom::element simd_doc;
  if (simd.parse(padded).get(simd_doc)) {
    std::fprintf(stderr, "simdjson read failed\n");
    return 1;
  }
  const double simd_read_s = median_seconds(7, [&] {
    simdjson::dom::element e;
    return simd.parse(padded).get(e);
  });
  // A new Document is built in each run, so its allocations are part of the time. Returning it
  // moves its release outside the timed span.
  const double rj_read_s = median_seconds(7, [&] {
    auto d = std::make_unique<rapidjson::Document>();
    d->Parse(text.data(), text.size());
    return d;
  });
  rapidjson::Document rj_doc;
  rj_doc.Parse(text.data(), text.size());
  std::printf("simdjson read (DOM):         %.0f MB/s\n", mb / simd_read_s);
  std::printf("RapidJSON read (Document):   %.0f MB/s\n", mb / rj_read_s);

  // Compact writing of the same document by the three, in turn within each round (the
  // order rotated from round to round), each into its own buffer kept from round to round
  // and cleared: after the first round, which is not timed, each buffer is large enough
  // and its pages are in.
  std::string ours_out;
  simdjson::internal::string_builder<> simd_out;
  rapidjson::StringBuffer rj_out;
  // The positions 0, 1 and 2 are hfm::json, simdjson and RapidJSON; the timing arrays and both
  // reports below rely on this order.
  const std::function<std::size_t()> writers[] = {
      [&] {
        ours_out.clear();
        hfm::json::Writer w(ours_out, false);
        w.value(doc);
        return ours_out.size();
      },
      [&] {
        simd_out.clear();
        simd_out.append(simd_doc);
        return simd_out.str().size();
      },
      [&] {
        rj_out.Clear();
        rapidjson::Writer<rapidjson::StringBuffer> w(rj_out);
        rj_doc.Accept(w);
        return rj_out.GetSize();
      },
  };
  constexpr int kWriteRounds = 7;
  std::vector<std::array<double, 3>> rounds;
  for (int r = 0; r <= kWriteRounds; ++r) {
    std::array<double, 3> s{};
    for (int k = 0; k < 3; ++k) {
      // Round 1 runs the writers as 1, 2, 0 and round 2 as 2, 0, 1, so none of them keeps the
      // place after the same buffer state of the caches. The time is stored under the writer's own
      // number, not its turn.
      const int w = (r + k) % 3;
      const auto t0 = std::chrono::steady_clock::now();
      if (writers[w]() == 0) return 1;
      s[w] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    if (r > 0) rounds.push_back(s);
  }
  if (ours_out != text) std::fprintf(stderr, "warning: written text differs\n");
  std::printf("compact write, the three in turn, kept buffers (%d rounds after one untimed):\n",
              kWriteRounds);
  for (std::size_t r = 0; r < rounds.size(); ++r) {
    const auto& s = rounds[r];
    // The ratios are the other library's time over that of hfm::json, so values above 1 mean
    // hfm::json is faster: 0.020 s against 0.010 s prints 2.00x.
    std::printf(
        "  round %zu: hfm::json %.0f MB/s, simdjson %.0f MB/s, RapidJSON %.0f MB/s; hfm::json is %.2fx "
        "simdjson, "
        "%.2fx RapidJSON\n",
        r + 1, mb / s[0], mb / s[1], mb / s[2], s[1] / s[0], s[2] / s[0]);
  }
  // Each writer's median is taken by itself, so the three may come from different rounds, and
  // their ratio need not match that of any single round.
  std::array<double, 3> med{};
  for (int w = 0; w < 3; ++w) {
    std::vector<double> t;
    for (const auto& s : rounds) t.push_back(s[w]);
    std::sort(t.begin(), t.end());
    med[static_cast<std::size_t>(w)] = t[t.size() / 2];
  }
  std::printf(
      "  median: hfm::json %.0f MB/s, simdjson minify (DOM) %.0f MB/s, RapidJSON write (Writer) %.0f MB/s; "
      "hfm::json is %.2fx simdjson, %.2fx RapidJSON\n",
      mb / med[0], mb / med[1], mb / med[2], med[1] / med[0], med[2] / med[0]);

  // Icon data: 1,000 PNG-sized random blobs of 64 KiB, base64 encoded, then quoted.
  std::mt19937 rng(7);
  std::string blob(64 * 1024, '\0');
  for (auto& c : blob) c = static_cast<char>(rng());
  const std::string encoded = hfm::codec::base64_encode(blob, hfm::codec::kBase64Standard);
  // Each rate counts the input of its own step: raw bytes for the encoding, and the base64 text,
  // about a third larger, for the quoting.
  const double blob_mb = 1000 * blob.size() / 1e6, encoded_mb = 1000 * encoded.size() / 1e6;
  const double b64_s = median_seconds(5, [&] {
    std::string out;
    for (int i = 0; i < 1000; ++i) {
      out.clear();
      hfm::codec::base64_append(out, blob, hfm::codec::kBase64Standard);
    }
    return out;
  });
  // The base64 alphabet has no character that JSON requires to be escaped, so this measures
  // quoting of text that can be copied as it is.
  const double quote_s = median_seconds(5, [&] {
    std::string out;
    for (int i = 0; i < 1000; ++i) {
      out.clear();
      hfm::json::append_quoted(out, encoded);
    }
    return out;
  });
  std::printf("base64 of icon data:         %.0f MB/s of input\n", blob_mb / b64_s);
  std::printf("quoting of base64 text:      %.0f MB/s\n", encoded_mb / quote_s);
  // The Python process writes to the same output by itself; without the flush, lines still
  // buffered here could appear after its own.
  std::fflush(stdout);

  // The script stands in double quotes for the shell, so it uses single quotes inside. It takes
  // the best of three runs, not a median, and counts encoded bytes because len(s) would count
  // characters.
  std::string cmd =
      "python3 -c \"import json,sys,time\n"
      "s=open(sys.argv[1],encoding='utf-8').read()\n"
      "mb=len(s.encode())/1e6\n"
      "def best(f):\n"
      "  b=1e9\n"
      "  for _ in range(3):\n"
      "    t=time.perf_counter(); f(); b=min(b,time.perf_counter()-t)\n"
      "  return b\n"
      "d=json.loads(s)\n"
      "print('python json.loads:           %.0f MB/s' % (mb/best(lambda: json.loads(s))))\n"
      "print('python json.dumps (compact): %.0f MB/s' % (mb/best(lambda: "
      "json.dumps(d,separators=(',',':'),ensure_ascii=False))))\n"
      "\" " +
      file.string();
  int rc = std::system(cmd.c_str());
  std::filesystem::remove(file);
  // A missing python3 or a failing script also makes the benchmark exit with 1, after the file is
  // removed.
  return rc == 0 ? 0 : 1;
}
