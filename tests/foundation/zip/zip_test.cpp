/*
 * Checks the zip reader and writer against each other, against Python's zipfile module and against
 * archives with single fields overwritten. build() collects a Writer's output in memory; Archive
 * opens that string, and read_entry() finds, opens and reads one entry under a size limit.
 * layout_of(), the poke functions and to_zip64() work on the finished bytes, so they depend on the
 * exact record layout. Tests that need Python make their own checks first and skip the rest when
 * it is absent.
 */
#include <gtest/gtest.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/zip/reader.hpp"
#include "foundation/zip/writer.hpp"

namespace hfm::zip {
namespace {

namespace fs = std::filesystem;

// A view only, so the string must outlive it. A temporary works as a call argument, since it lives
// until the end of the full expression.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::uint32_t crc_of(const std::string& s) {
  return static_cast<std::uint32_t>(
      ::crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

// Text that compresses, yet spans several decoder chunks.
std::string patterned(std::size_t n) {
  std::string s;
  s.reserve(n);
  for (std::size_t i = 0; s.size() < n; ++i) s += "line " + std::to_string(i * 7919 % 1000) + "\n";
  s.resize(n);
  return s;
}

// The sink is declared before the writer that refers to it and so outlives it. An ASSERT inside
// fill leaves only that callback: finish() still runs and the caller gets what was written up to
// then.
std::string build(const std::function<void(Writer&)>& fill) {
  MemorySink sink;
  Writer w(sink);
  fill(w);
  EXPECT_TRUE(w.finish().ok());
  return sink.take();
}

// A missing entry comes back as an error like a failed open or read. The default limit, 1 << 26,
// is 64 MiB. The name also serves as the label in the error text.
Result<std::string> read_entry(const Archive& a, std::string_view name, std::uint64_t limit = 1 << 26) {
  const Entry* e = a.find(name);
  if (!e) return err("no entry " + std::string(name));
  HFM_TRY(auto r, a.open_entry(*e));
  return read_zip_entry_limited(r, limit, name);
}

// Needs HOME to be set. Nothing here empties the folder, so a file stays until the same name is
// written again. An empty name gives the folder's own path, which ReportsSinkFailures uses.
fs::path scratch(const std::string& name) {
  const fs::path dir = fs::path(std::getenv("HOME")) / "zip";
  fs::create_directories(dir);
  return dir / name;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The temporary stream closes at the end of the statement, so the data is flushed before Python or
// FileSource opens the path.
void spit(const fs::path& p, const std::string& data) { std::ofstream(p, std::ios::binary) << data; }

// bz2 and lzma are imported too because a Python build can lack them, and
// ReadsEveryCompressionMethod writes entries with both.
bool have_python() { return std::system("python3 -c 'import zipfile, bz2, lzma' >/dev/null 2>&1") == 0; }

// Runs a Python script with the archive path as its argument; returns its stdout.
std::string python(const std::string& script, const fs::path& archive) {
  const fs::path py = scratch("script.py");
  const fs::path out = scratch("script.out");
  spit(py, script);
  // stderr joins stdout, so a traceback appears in the failure message.
  const std::string cmd = "python3 " + py.string() + " " + archive.string() + " > " + out.string() + " 2>&1";
  const int rc = std::system(cmd.c_str());
  std::string text = slurp(out);
  EXPECT_EQ(rc, 0) << text;
  return text;
}

// Rewrites a plain archive's end record as ZIP64 (record + locator, saturated fields).
std::string to_zip64(const std::string& zip) {
  // The end record is the last kEndRecordSize bytes only when the archive has no comment. What
  // comes before it keeps its offsets, so values from layout_of() still hold for the entries and
  // the directory.
  std::string out = zip.substr(0, zip.size() - kEndRecordSize);
  const auto* end = reinterpret_cast<const std::uint8_t*>(zip.data()) + zip.size() - kEndRecordSize;
  std::uint8_t rec[kZip64EndRecordSize] = {};
  put_le32(rec, kZip64EndRecordSignature);
  // The size field leaves out the signature and itself, 4 + 8 = 12 bytes.
  put_le64(rec + 4, kZip64EndRecordSize - 12);
  put_le16(rec + 12, 45);
  put_le16(rec + 14, 45);
  // Both entry counts, for this disk and in total, come from the old total; the directory's size
  // and offset follow, widened to 64 bits.
  put_le64(rec + 24, le16(end + 10));
  put_le64(rec + 32, le16(end + 10));
  put_le64(rec + 40, le32(end + 12));
  put_le64(rec + 48, le32(end + 16));
  std::uint8_t loc[kZip64LocatorSize] = {};
  put_le32(loc, kZip64LocatorSignature);
  // out still ends where the ZIP64 record will go, so its size is that record's offset. Taken
  // after the appends below, it would point past the record.
  put_le64(loc + 8, out.size());
  put_le32(loc + 16, 1);
  std::uint8_t eocd[kEndRecordSize] = {};
  put_le32(eocd, kEndRecordSignature);
  // Fields at their maximum tell a reader to take the real values from the ZIP64 record.
  put_le16(eocd + 8, 0xFFFF);
  put_le16(eocd + 10, 0xFFFF);
  put_le32(eocd + 12, k32Saturated);
  put_le32(eocd + 16, k32Saturated);
  out.append(reinterpret_cast<char*>(rec), sizeof rec);
  out.append(reinterpret_cast<char*>(loc), sizeof loc);
  out.append(reinterpret_cast<char*>(eocd), sizeof eocd);
  return out;
}

TEST(ZipWriter, RoundTripsThroughOurReaderAndPython) {
  const std::string big = patterned(300000);
  const DosDateTime when = dos_datetime_from_unix(1767225600 + 13);  // 2026-01-01 00:00:13 UTC
  EntryOptions stored;
  stored.method = kMethodStored;
  stored.modified = when;
  EntryOptions deflated;
  deflated.modified = when;
  EntryOptions large = deflated;
  large.large_file = true;
  EntryOptions link;
  link.method = kMethodStored;
  link.version_made_by = (kHostUnix << 8) | 20;
  // The Unix mode sits in the upper 16 bits: 0120777 is a symbolic link with permissions 777. The
  // high byte of version_made_by names Unix as the host, which tells readers how to take these
  // bits.
  link.external_attributes = 0120777u << 16;

  const std::string zip = build([&](Writer& w) {
    ASSERT_TRUE(w.add_entry("manifest.json", "{\"a\": 1}\n", deflated).ok());
    ASSERT_TRUE(w.add_entry("empty.txt", "", stored).ok());
    ASSERT_TRUE(w.start_entry("ModConfig/sub/Äpfel.json", deflated).ok());
    // Four pieces of 70000 bytes and one of 20000. No call here ends the entry; the next
    // add_entry() does.
    for (std::size_t i = 0; i < big.size(); i += 70000) ASSERT_TRUE(w.write(big.substr(i, 70000)).ok());
    ASSERT_TRUE(w.add_entry("big64.bin", big, large).ok());
    ASSERT_TRUE(w.add_entry("link", "target", link).ok());
  });

  auto a = Archive::open_memory(zip);
  ASSERT_TRUE(a.ok()) << a.error();
  std::vector<std::string> names;
  for (const auto& e : a->entries()) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"manifest.json", "empty.txt", "ModConfig/sub/Äpfel.json",
                                             "big64.bin", "link"}));
  EXPECT_EQ(*read_entry(*a, "manifest.json"), "{\"a\": 1}\n");
  EXPECT_EQ(*read_entry(*a, "empty.txt"), "");
  EXPECT_EQ(*read_entry(*a, "ModConfig/sub/Äpfel.json"), big);
  EXPECT_EQ(*read_entry(*a, "big64.bin"), big);
  EXPECT_EQ(a->find("MANIFEST.JSON"), nullptr);

  const Entry& m = *a->find("manifest.json");
  EXPECT_EQ(m.method, kMethodDeflate);
  EXPECT_TRUE(m.name_is_utf8());
  EXPECT_EQ(unix_from_dos_datetime({m.dos_time, m.dos_date}), 1767225600 + 12);  // two-second resolution
  EXPECT_EQ(m.unix_mode(), std::nullopt);
  const Entry& l = *a->find("link");
  ASSERT_TRUE(l.unix_mode().has_value());
  EXPECT_TRUE(mode_is_symlink(*l.unix_mode()));

  if (!have_python()) GTEST_SKIP() << "python3 not available";
  const fs::path path = scratch("ours.zip");
  spit(path, zip);
  // Python checks every CRC and reads each entry back; the link keeps its mode bits.
  const std::string got = python(R"(
import sys, zipfile, zlib
z = zipfile.ZipFile(sys.argv[1])
print(z.testzip())
for i in z.infolist():
    print(i.filename, i.compress_type, i.file_size, i.date_time, zlib.crc32(z.read(i)), oct(i.external_attr >> 16))
)",
                                 path);
  const std::string t = "(2026, 1, 1, 0, 0, 12)";
  const std::string dos = "(1980, 1, 1, 0, 0, 0)";
  // testzip() gives None when no CRC fails. The other lines hold name, method (8 deflate, 0
  // stored), size, time, CRC and octal mode. The link was given no time, so it shows the earliest
  // DOS date.
  EXPECT_EQ(got,
            "None\n"
            "manifest.json 8 9 " +
                t + " " + std::to_string(crc_of("{\"a\": 1}\n")) +
                " 0o0\n"
                "empty.txt 0 0 " +
                t +
                " 0 0o0\n"
                "ModConfig/sub/Äpfel.json 8 300000 " +
                t + " " + std::to_string(crc_of(big)) +
                " 0o0\n"
                "big64.bin 8 300000 " +
                t + " " + std::to_string(crc_of(big)) +
                " 0o0\n"
                "link 0 6 " +
                dos + " " + std::to_string(crc_of("target")) + " 0o120777\n");
}

std::string zstd_compress(const std::string& in) {
  std::string out(ZSTD_compressBound(in.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3));
  return out;
}

std::string xz_compress(const std::string& in) {
  std::string out(lzma_stream_buffer_bound(in.size()), '\0');
  std::size_t pos = 0;
  EXPECT_EQ(
      lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const std::uint8_t*>(in.data()),
                              in.size(), reinterpret_cast<std::uint8_t*>(out.data()), &pos, out.size()),
      LZMA_OK);
  out.resize(pos);
  return out;
}

TEST(ZipReader, ReadsEveryCompressionMethod) {
  const std::string text = patterned(200000);
  // zstd and xz through our raw-entry API; the others written by Python below.
  const std::string ours = build([&](Writer& w) {
    // The data is already compressed, so the CRC and size passed along must be those of the plain
    // text, which the reader compares with what it decodes.
    ASSERT_TRUE(
        w.add_raw_entry("zstd.txt", kMethodZstd, bytes_of(zstd_compress(text)), crc_of(text), text.size())
            .ok());
    ASSERT_TRUE(
        w.add_raw_entry("xz.txt", kMethodXz, bytes_of(xz_compress(text)), crc_of(text), text.size()).ok());
  });
  auto a = Archive::open_memory(ours);
  ASSERT_TRUE(a.ok()) << a.error();
  for (const char* name : {"zstd.txt", "xz.txt"}) {
    auto got = read_entry(*a, name);
    ASSERT_TRUE(got.ok()) << name << ": " << got.error();
    EXPECT_EQ(*got, text) << name;
  }

  if (!have_python()) GTEST_SKIP() << "python3 not available";
  const fs::path text_path = scratch("text.txt");
  spit(text_path, text);
  const fs::path path = scratch("methods.zip");
  // python() passes just the archive path, so the script swaps the file name to find its input.
  // Both names must match the scratch() calls above.
  python(R"(
import sys, zipfile
data = open(sys.argv[1].replace('methods.zip', 'text.txt'), 'rb').read()
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for name, method in [('deflate.txt', zipfile.ZIP_DEFLATED), ('bzip2.txt', zipfile.ZIP_BZIP2),
                         ('lzma.txt', zipfile.ZIP_LZMA), ('stored.txt', zipfile.ZIP_STORED)]:
        z.writestr(name, data, compress_type=method)
)",
         path);
  auto p = Archive::open_file(path);
  ASSERT_TRUE(p.ok()) << p.error();
  const std::vector<std::pair<std::string, std::uint16_t>> cases = {{"deflate.txt", kMethodDeflate},
                                                                    {"bzip2.txt", kMethodBzip2},
                                                                    {"lzma.txt", kMethodLzma},
                                                                    {"stored.txt", kMethodStored}};
  for (const auto& [name, method] : cases) {
    ASSERT_NE(p->find(name), nullptr) << name;
    EXPECT_EQ(p->find(name)->method, method);
    auto got = read_entry(*p, name);
    ASSERT_TRUE(got.ok()) << name << ": " << got.error();
    EXPECT_EQ(*got, text) << name;
  }
}

TEST(ZipReader, DecodesNames) {
  EntryOptions legacy;
  // Leaves the UTF-8 flag unset, so the reader takes the stored bytes as CP437.
  legacy.utf8 = false;
  // Info-ZIP Unicode path field: version 1, CRC-32 of the stored name, the UTF-8 name.
  std::string upath("\x75\x70\x00\x00\x01", 5);
  const std::string stored_name = "caf?.txt";
  std::string crc(4, '\0');
  // The field applies only while this CRC matches the stored name; otherwise it counts as left
  // over from a rename.
  put_le32(reinterpret_cast<std::uint8_t*>(crc.data()), crc_of(stored_name));
  upath += crc + "café.txt";
  // The length leaves out the 4-byte header: 1 version byte + 4 CRC bytes + 9 name bytes (é takes
  // two) = 14. Setting the low byte is enough below 256.
  upath[2] = static_cast<char>(upath.size() - 4);
  EntryOptions with_upath = legacy;
  with_upath.extra = upath;
  const std::string zip = build([&](Writer& w) {
    ASSERT_TRUE(w.add_entry("\x82t\x82.txt", "a", legacy).ok());     // CP437 é
    // Read as UTF-8, these three bytes would be one valid character. The flag decides, not the
    // look of the bytes, so they become three CP437 characters.
    ASSERT_TRUE(w.add_entry("\xE2\x95\x94.txt", "b", legacy).ok());  // CP437 bytes, not UTF-8
    ASSERT_TRUE(w.add_entry("bad\xFF.txt", "c").ok());               // flagged UTF-8 but invalid
    ASSERT_TRUE(w.add_entry(stored_name, "d", with_upath).ok());
  });
  auto a = Archive::open_memory(zip);
  ASSERT_TRUE(a.ok()) << a.error();
  std::vector<std::string> names;
  for (const auto& e : a->entries()) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"été.txt", "Γòö.txt", "bad\uFFFD.txt", "café.txt"}));
  EXPECT_EQ(a->entry(0).raw_name, "\x82t\x82.txt");
  EXPECT_NE(a->find("café.txt"), nullptr);
}

TEST(ZipReader, BoundedReadsStopAtTheLimit) {
  const std::string exact(1000, 'x');
  std::string noise(4 << 20, '\0');  // incompressible, so its compressed size is large too
  std::uint32_t seed = 1;
  // The seed wraps modulo 2^32. The top byte is taken because the low bits of such a generator
  // repeat after short periods.
  for (char& c : noise) c = static_cast<char>((seed = seed * 1103515245 + 12345) >> 24);
  EntryOptions stored;
  stored.method = kMethodStored;
  const std::string zip = build([&](Writer& w) {
    ASSERT_TRUE(w.add_entry("exact", exact).ok());
    ASSERT_TRUE(w.add_entry("exact.stored", exact, stored).ok());
    ASSERT_TRUE(w.add_entry("noise", noise).ok());
  });
  auto a = Archive::open_memory(zip);
  ASSERT_TRUE(a.ok());
  for (const char* name : {"exact", "exact.stored"}) {
    // The limit is inclusive: 1000 bytes pass at 1000 and fail at 999, deflated or stored.
    EXPECT_EQ(*read_entry(*a, name, 1000), exact);
    auto over = read_entry(*a, name, 999);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error(), std::string(name) + " exceeds maximum allowed size (999 bytes)");
  }
  // A large entry is refused after limit + 1 bytes: only the start of its data is fetched.
  a->source().reset_stats();
  auto big = read_entry(*a, "noise", 1 << 18);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error(), "noise exceeds maximum allowed size (262144 bytes)");
  // Noise hardly shrinks, so a quarter of its compressed size is about 1 MiB. Decoding 256 KiB + 1
  // byte stays below that even with some read-ahead, while fetching the whole entry would not.
  EXPECT_LT(a->source().stats().bytes, a->find("noise")->compressed_size / 4);
}

// Byte offsets of the parts of an archive written without comment.
struct Layout {
  std::size_t end = 0;       // end record
  std::size_t central = 0;   // first central record
  std::size_t central2 = 0;  // second central record
  std::size_t data2 = 0;     // second entry's local header
};

// Holds for an archive that has at least two entries and starts at offset 0. The end record gives
// the first central record at +16; a central record gives its local header at +42.
Layout layout_of(const std::string& zip) {
  const auto* b = reinterpret_cast<const std::uint8_t*>(zip.data());
  Layout l;
  l.end = zip.size() - kEndRecordSize;
  l.central = le32(b + l.end + 16);
  // A central record is its fixed part plus name (length at +28), extra field (+30) and comment.
  // The comment length is not added, so the first entry must have none.
  l.central2 = l.central + kCentralHeaderSize + le16(b + l.central + 28) + le16(b + l.central + 30);
  l.data2 = le32(b + l.central2 + 42);
  return l;
}

void poke16(std::string& z, std::size_t at, std::uint16_t v) {
  put_le16(reinterpret_cast<std::uint8_t*>(&z[at]), v);
}
void poke32(std::string& z, std::size_t at, std::uint32_t v) {
  put_le32(reinterpret_cast<std::uint8_t*>(&z[at]), v);
}
void poke64(std::string& z, std::size_t at, std::uint64_t v) {
  put_le64(reinterpret_cast<std::uint8_t*>(&z[at]), v);
}

TEST(ZipReader, RefusesMalformedArchives) {
  const std::string body = patterned(5000);
  const std::string base = build([&](Writer& w) {
    ASSERT_TRUE(w.add_entry("a.txt", "alpha").ok());
    ASSERT_TRUE(w.add_entry("b.json", body).ok());
  });
  const Layout l = layout_of(base);
  const std::size_t zip64_rec = base.size() - kEndRecordSize;  // where to_zip64 puts its record
  struct Case {
    const char* what;
    std::function<std::string()> make;
    const char* error;  // expected in the open error, or in reading "b.json"
  };
  const std::vector<Case> cases = {
      {"not a zip", [] { return std::string("just some text that is not an archive"); },
       "could not find the end of central directory"},
      {"truncated end record", [&] { return base.substr(0, base.size() - 5); },
       "could not find the end of central directory"},
      {"directory offset past the end",
       [&] {
         auto z = base;
         poke32(z, l.end + 16, static_cast<std::uint32_t>(z.size()));
         return z;
       },
       "central directory lies outside the archive"},
      {"directory size wraps",
       [&] {
         auto z = base;
         // Added to the offset in 32 bits, this size would wrap to offset - 16 and look plausible.
         // It stays below k32Saturated, so it is not taken for a ZIP64 marker.
         poke32(z, l.end + 12, 0xFFFFFFF0u);
         return z;
       },
       "central directory lies outside the archive"},
      {"entry count beyond directory",
       [&] {
         auto z = base;
         // 5000 records of at least 46 bytes need 230000 bytes, and the directory holds two
         // records.
         poke16(z, l.end + 10, 5000);
         return z;
       },
       "too small for its entry count"},
      {"central record signature",
       [&] {
         auto z = base;
         z[l.central2] = 'X';
         return z;
       },
       "invalid central directory header"},
      {"saturated offset without ZIP64",
       [&] {
         auto z = base;
         poke32(z, l.end + 16, k32Saturated);
         return z;
       },
       "locator is missing"},
      {"name with a NUL",
       [&] {
         auto z = base;
         // Turns the name into b, NUL, json in the directory only; the local header keeps its own
         // copy.
         z[l.central2 + kCentralHeaderSize + 1] = '\0';
         return z;
       },
       "NUL"},
      {"local header offset out of range",
       [&] {
         auto z = base;
         poke32(z, l.central2 + 42, 0x7FFFFFF0u);
         return z;
       },
       "local file header lies outside the archive"},
      {"compressed size past the end",
       [&] {
         auto z = base;
         poke32(z, l.central2 + 20, 0x7FFFFFF0u);
         return z;
       },
       "entry data lies outside the archive"},
      {"local header signature",
       [&] {
         auto z = base;
         z[l.data2] = 'X';
         return z;
       },
       "invalid local file header"},
      {"local name length past the end",
       [&] {
         auto z = base;
         // The data begins after the local header's own name and extra field, so a name length of
         // 65535 pushes its start past the end of this small archive.
         poke16(z, l.data2 + 26, 0xFFFF);
         return z;
       },
       "entry data lies outside the archive"},
      {"CRC mismatch",
       [&] {
         auto z = base;
         poke32(z, l.central2 + 16, 0x12345678);
         return z;
       },
       "CRC-32 checksum mismatch"},
      {"bomb: more data than declared",
       [&] {
         auto z = base;
         poke32(z, l.central2 + 24, 100);
         return z;
       },
       "larger than its declared size"},
      {"less data than declared",
       [&] {
         auto z = base;
         poke32(z, l.central2 + 24, 6000);
         return z;
       },
       "smaller than its declared size"},
      {"corrupt deflate data",
       [&] {
         auto z = base;
         // The data starts after the fixed header and the six characters of b.json. 0xFF makes the
         // first three bits 111: a last block of type 3, which deflate does not allow.
         z[l.data2 + kLocalHeaderSize + 6] = '\xFF';
         z[l.data2 + kLocalHeaderSize + 7] = '\xFF';
         return z;
       },
       "Invalid zip archive"},
      {"encrypted entry",
       [&] {
         auto z = base;
         poke16(z, l.central2 + 8, kFlagEncrypted);
         return z;
       },
       "encrypted entries are not supported"},
      {"unknown method",
       [&] {
         auto z = base;
         poke16(z, l.central2 + 10, 99);
         return z;
       },
       "compression method 99 is not supported"},
      {"ZIP64 record offset past the locator",
       [&] {
         auto z = to_zip64(base);
         // The locator directly follows the ZIP64 record and holds that record's offset at +8. The
         // file size as offset points behind the locator itself.
         poke64(z, zip64_rec + kZip64EndRecordSize + 8, z.size());
         return z;
       },
       "ZIP64 end of central directory record lies outside the archive"},
      {"ZIP64 record signature",
       [&] {
         auto z = to_zip64(base);
         z[zip64_rec] = 'X';
         return z;
       },
       "invalid ZIP64 end of central directory record"},
      {"ZIP64 directory offset lies",
       [&] {
         auto z = to_zip64(base);
         poke64(z, zip64_rec + 48, 1ull << 40);
         return z;
       },
       "central directory lies outside the archive"},
      {"ZIP64 entry count lies",
       [&] {
         auto z = to_zip64(base);
         poke64(z, zip64_rec + 32, 1ull << 60);
         return z;
       },
       "too small for its entry count"},
  };
  for (const auto& c : cases) {
    const std::string z = c.make();
    auto a = Archive::open_memory(z);
    // Takes the message of the first step that fails. A case that lets the archive open must leave
    // b.json under its name, because the result of find() is dereferenced at once.
    std::string error;
    if (!a.ok()) {
      error = a.error();
    } else if (auto r = a->open_entry(*a->find("b.json")); !r.ok()) {
      error = r.error();
    } else {
      auto got = read_zip_entry_limited(*r, 1 << 20, "b.json");
      ASSERT_FALSE(got.ok()) << c.what;
      error = got.error();
      EXPECT_EQ(error.rfind("Failed to read b.json: ", 0), 0u) << c.what << ": " << error;
    }
    EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
  }
  // The intact archive, and its ZIP64 form, read cleanly.
  for (const std::string& z : {base, to_zip64(base)}) {
    // Shows that the refusals above come from the damage, not from the base archive or from
    // to_zip64().
    auto a = Archive::open_memory(z);
    ASSERT_TRUE(a.ok()) << a.error();
    EXPECT_EQ(*read_entry(*a, "b.json"), body);
  }
}

TEST(ZipWriter, UsesZip64ForManyEntries) {
  EntryOptions stored;
  stored.method = kMethodStored;
  // One more than a 16-bit count can hold.
  const std::size_t count = 65536;
  const std::string zip = build([&](Writer& w) {
    for (std::size_t i = 0; i < count; ++i) ASSERT_TRUE(w.add_entry(std::to_string(i), "", stored).ok());
  });
  // The count in the plain end record must be saturated, so the true count read back below has to
  // come from the ZIP64 record.
  EXPECT_EQ(le16(reinterpret_cast<const std::uint8_t*>(zip.data()) + zip.size() - kEndRecordSize + 10),
            0xFFFF);
  auto a = Archive::open_memory(zip);
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(a->size(), count);
  ASSERT_NE(a->find("65535"), nullptr);
  EXPECT_EQ(a->find("65535")->index, count - 1);

  if (!have_python()) GTEST_SKIP() << "python3 not available";
  const fs::path path = scratch("many.zip");
  spit(path, zip);
  EXPECT_EQ(python("import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\nprint(len(z.infolist()), "
                   "z.infolist()[-1].filename)\n",
                   path),
            "65536 65535\n");
}

TEST(ZipWriter, ReportsSinkFailures) {
  // Has room for 100 bytes. A write that would pass that is refused whole and leaves pos
  // unchanged; accepted bytes are counted, not kept.
  struct FullDisk final : ByteSink {
    std::uint64_t pos = 0;
    Status write(std::span<const std::uint8_t> b) override {
      if (pos + b.size() > 100) return err("No space left on device");
      pos += b.size();
      return {};
    }
    // Succeeds without doing anything, so the failures seen here come from write().
    Status write_at(std::uint64_t, std::span<const std::uint8_t>) override { return {}; }
    std::uint64_t position() const override { return pos; }
  } sink;
  Writer w(sink);
  ASSERT_TRUE(w.add_entry("a", "small").ok());
  EntryOptions stored;
  stored.method = kMethodStored;
  EXPECT_EQ(w.add_entry("b", patterned(10000), stored).error(), "No space left on device");
  EXPECT_EQ(w.finish().error(), "No space left on device");
  EXPECT_FALSE(FileSink::create(scratch("")).ok());  // a folder cannot be created as a file
}

TEST(ZipReader, OpeningReadsOnlyTheEndAndTheDirectory) {
  // Stored uncompressed below, so the file really holds these 3 MiB; deflated, a run of one letter
  // would almost vanish and the byte bound would prove little.
  std::string filler(3 << 20, 'f');
  EntryOptions stored;
  stored.method = kMethodStored;
  // 60000 is within the 65535 bytes a zip comment can have, yet long enough to keep the end record
  // out of a short first read of the tail.
  for (const std::size_t comment_size : {std::size_t{0}, std::size_t{60000}}) {
    MemorySink sink;
    Writer w(sink);
    ASSERT_TRUE(w.add_entry("modinfo.json", "{}").ok());
    ASSERT_TRUE(w.add_entry("filler.bin", filler, stored).ok());
    ASSERT_TRUE(w.add_entry("modicon.png", "\x89PNG").ok());
    ASSERT_TRUE(w.finish(std::string(comment_size, 'c')).ok());
    const fs::path path = scratch("economy.zip");
    spit(path, sink.data());

    auto src = FileSource::open(path);
    ASSERT_TRUE(src.ok()) << src.error();
    auto a = Archive::open(*src);
    ASSERT_TRUE(a.ok()) << a.error();
    EXPECT_EQ(a->comment().size(), comment_size);
    EXPECT_EQ(*read_entry(*a, "modinfo.json"), "{}");
    EXPECT_EQ(*read_entry(*a, "modicon.png"), "\x89PNG");
    const ReadStats st = (*src)->stats();
    EXPECT_LE(st.bytes, comment_size + 8192) << "comment " << comment_size;
    EXPECT_LE(st.calls, 7u);  // tail (twice with a long comment), directory, two headers, two payloads
  }
}

TEST(ZipReader, ToleratesBytesAfterTheEndRecordWhereInspectionDoesNot) {
  const std::string zip = build([](Writer& w) { ASSERT_TRUE(w.add_entry("a", "x").ok()); }) + "padding";
  // The record would have to end at the last byte here, and the 7 bytes of padding prevent that.
  EXPECT_FALSE(find_end_record(bytes_of(zip), EndSearch::exact).has_value());
  auto loose = find_end_record(bytes_of(zip), EndSearch::allow_trailing);
  ASSERT_TRUE(loose.has_value());
  EXPECT_EQ(loose->position, zip.size() - 7 - kEndRecordSize);
  auto a = Archive::open_memory(zip);
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(*read_entry(*a, "a"), "x");
}

TEST(ZipFormat, Zip64ExtraTakesOnlyTheValuesAsked) {
  // len is the payload really present and declared the length written in the header, so the two
  // can disagree.
  auto record = [](std::uint16_t id, std::size_t len, std::size_t declared) {
    std::string r(4 + len, '\0');
    auto* p = reinterpret_cast<std::uint8_t*>(r.data());
    put_le16(p, id);
    put_le16(p + 2, static_cast<std::uint16_t>(declared));
    // Values are 1 << 32, 2 << 32 and so on. They differ and do not fit in 32 bits, so one taken
    // from the wrong place or cut short shows up.
    for (std::size_t i = 0; i + 8 <= len; i += 8) put_le64(p + 4 + i, 0x100000000ull * (i / 8 + 1));
    return r;
  };
  struct Case {
    std::string extra;
    // The values asked for: uncompressed size, compressed size, offset. The field stores just
    // those whose 32-bit form is saturated, in this order, so the flags decide what each 8 bytes
    // mean.
    bool u, c, o;
    std::optional<std::uint64_t> eu, ec, eo;
  };
  const std::uint64_t v1 = 0x100000000ull, v2 = 0x200000000ull;
  const std::vector<Case> cases = {
      {record(1, 16, 16), true, true, false, v1, v2, std::nullopt},  // both sizes, 32-bit offset kept
      {record(1, 8, 8), false, false, true, std::nullopt, std::nullopt, v1},  // offset alone comes first
      {record(1, 8, 8), true, true, false, v1, std::nullopt,
       std::nullopt},  // short record: second stays empty
      {record(0x5455, 8, 8) + record(1, 8, 8), true, false, false, v1, std::nullopt,
       std::nullopt},  // other ids passed over
      {record(1, 8, 40), true, false, false, std::nullopt, std::nullopt,
       std::nullopt},  // record overruns the field
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const Zip64Extra x = parse_zip64_extra(bytes_of(c.extra), c.u, c.c, c.o);
    EXPECT_EQ(x.uncompressed_size, c.eu) << i;
    EXPECT_EQ(x.compressed_size, c.ec) << i;
    EXPECT_EQ(x.local_header_offset, c.eo) << i;
  }
}

TEST(ZipFormat, DosTimesAreUtcAndClamped) {
  // Unix time in, and Unix time after a trip through the DOS format. Its year is 7 bits counted
  // from 1980, hence the end in 2107, and its seconds go in twos, hence 58 as the last.
  const std::vector<std::pair<std::int64_t, std::int64_t>> cases = {
      {0, 315532800},            // before 1980: 1980-01-01
      {951782399, 951782398},    // 2000-02-28 23:59:59, rounded down to even seconds
      {951868800, 951868800},    // 2000-02-29, a leap day
      {9999999999, 4354819198},  // past 2107: 2107-12-31 23:59:58
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(unix_from_dos_datetime(dos_datetime_from_unix(in)), out) << in;
}

}  // namespace
}  // namespace hfm::zip
