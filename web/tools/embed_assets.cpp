// Turns a folder of page files into sources that embed them Brotli-compressed: an assembler
// file that pulls the compressed bytes in with .incbin (far faster to build than a byte
// array) and a C++ table of paths, types and sizes.
//
// usage: embed_assets <input-folder> <output-folder>
#include <brotli/encode.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// One input file on its way to the generated sources. Its index in the entries vector is the only
// link between blob file, assembler symbol and table row, so the order must not change once blobs
// are written.
struct Entry {
  std::string path;
  std::string mime;
  std::size_t size = 0;
  std::size_t compressed_size = 0;
  std::string blob_file;
  std::uint64_t digest = 0;
};

// FNV-1a of the compressed bytes: written into the assembler source so that it changes (and
// is rebuilt) whenever an .incbin'd file does, which the compiler's dependency scan misses.
std::uint64_t fnv1a(const std::string& data) {
  // Empty data returns this starting value unchanged. Bytes are taken as unsigned char because a
  // negative char would sign-extend and flip the upper bits of h too.
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : data) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// Looks only at the last extension, ignoring case: app.min.JS gives .js and so text/javascript. A
// file without a known extension falls through to application/octet-stream.
std::string mime_for(const fs::path& file) {
  std::string ext = file.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".js" || ext == ".mjs") return "text/javascript";
  if (ext == ".css") return "text/css";
  if (ext == ".json") return "application/json";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".png") return "image/png";
  if (ext == ".ico") return "image/x-icon";
  if (ext == ".woff2") return "font/woff2";
  if (ext == ".txt") return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

// A C++ or assembler string literal body for arbitrary text.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      // Always three digits, because an octal escape ends after three: a digit that follows in the
      // text can't be absorbed into it.
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// An empty file is a success with empty output; false means it could not be opened or the stream
// went bad.
bool read_file(const fs::path& file, std::string& out) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool write_file(const fs::path& file, const std::string& data) {
  // The temporary file sits beside the target, so the rename stays in one folder and replaces the
  // old file in a single step.
  const fs::path tmp = file.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out) return false;
  }
  // The stream's scope has ended by now, so buffered bytes are flushed and the file is closed
  // before it gets its final name.
  std::error_code ec;
  fs::rename(tmp, file, ec);
  return !ec;
}

bool compress(const std::string& input, std::string& out) {
  std::size_t size = BrotliEncoderMaxCompressedSize(input.size());
  // Brotli returns 0 when the bound doesn't fit in size_t.
  if (size == 0) size = input.size() + 1024;
  out.resize(size);
  // size goes in as the buffer's capacity and comes back as the number of bytes written, which the
  // final resize trims to.
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, input.size(),
                             reinterpret_cast<const std::uint8_t*>(input.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    return false;
  }
  out.resize(size);
  return true;
}

int fail(const std::string& message) {
  std::cerr << "embed_assets: " << message << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: embed_assets <input-folder> <output-folder>");
  // Absolute paths end up in the .incbin lines, so the assembler finds the blobs from whatever
  // directory it runs in.
  const fs::path input = fs::absolute(argv[1]);
  const fs::path output = fs::absolute(argv[2]);
  std::error_code ec;
  fs::create_directories(output, ec);
  if (ec) return fail("cannot create " + output.string() + ": " + ec.message());

  std::vector<fs::path> files;
  // A listing error ends the loop through ec and is reported just after it.
  for (fs::recursive_directory_iterator it(input, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file()) files.push_back(it->path());
  }
  if (ec) return fail("cannot list " + input.string() + ": " + ec.message());
  // Directory order is unspecified; sorting keeps the numbering, and so the output, the same for
  // the same set of files.
  std::sort(files.begin(), files.end());
  // Only an index.html at the top level counts. Passing this check also means kAssets has at least
  // one element.
  if (std::none_of(files.begin(), files.end(), [&](const fs::path& f) { return f == input / "index.html"; })) {
    return fail(input.string() + " has no index.html");
  }

  std::vector<Entry> entries;
  for (const fs::path& file : files) {
    std::string data;
    if (!read_file(file, data)) return fail("cannot read " + file.string());
    std::string packed;
    if (!compress(data, packed)) return fail("cannot compress " + file.string());
    Entry e;
    // Forward slashes on every platform: js/app.js under the input folder becomes /js/app.js, the
    // exact string find_embedded_asset compares with.
    e.path = "/" + fs::relative(file, input).generic_string();
    e.mime = mime_for(file);
    e.size = data.size();
    e.compressed_size = packed.size();
    e.digest = fnv1a(packed);
    // The entry isn't pushed yet, so the size is its own index: the first file gets asset_0.br and
    // later hfm_web_asset_0.
    e.blob_file = (output / ("asset_" + std::to_string(entries.size()) + ".br")).string();
    if (!write_file(e.blob_file, packed)) return fail("cannot write " + e.blob_file);
    entries.push_back(std::move(e));
  }

  std::ostringstream s;
  s << "/* Generated by embed_assets. */\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string sym = "hfm_web_asset_" + std::to_string(i);
    s << "/* " << entries[i].path << ": " << entries[i].size << " -> " << entries[i].compressed_size << " bytes, fnv1a "
      << std::hex << entries[i].digest << std::dec << " */\n"
      << "  .section .rodata.hfm_web,\"a\",@progbits\n"
      << "  .balign 16\n"
      << "  .globl " << sym << "\n"
      << "  .hidden " << sym << "\n"
      << "  .type " << sym << ", @object\n"
      << sym << ":\n"
      << "  .incbin " << quoted(entries[i].blob_file) << "\n"
      << "  .size " << sym << ", " << entries[i].compressed_size << "\n";
  }
  // Marks the object as not needing an executable stack; without this section a linker may assume
  // that it does.
  s << "  .section .note.GNU-stack,\"\",@progbits\n";

  std::ostringstream c;
  c << "// Generated by embed_assets.\n#include \"web/embedded_assets.hpp\"\n\n";
  // Declared with C linkage so the names match the unmangled assembler labels.
  for (std::size_t i = 0; i < entries.size(); ++i) c << "extern \"C\" const char hfm_web_asset_" << i << "[];\n";
  c << "\nnamespace hfm::web {\nnamespace {\n\nconst Asset kAssets[] = {\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    // The pointer is paired with the compressed length because the blob has no terminator; the
    // last number is the uncompressed size.
    c << "    {" << quoted(e.path) << ", " << quoted(e.mime) << ", {hfm_web_asset_" << i << ", " << e.compressed_size
      << "u}, " << e.size << "u},\n";
  }
  c << "};\n\n}  // namespace\n\n"
    << "std::span<const Asset> embedded_assets() { return kAssets; }\n\n"
    << "const Asset* find_embedded_asset(std::string_view path) {\n"
    << "  for (const Asset& asset : kAssets) {\n"
    << "    if (asset.path == path) return &asset;\n"
    << "  }\n"
    << "  return nullptr;\n"
    << "}\n\n}  // namespace hfm::web\n";

  // Both sources are written only after every blob has succeeded, so they never refer to one that
  // failed.
  if (!write_file(output / "embedded_assets_data.S", s.str())) return fail("cannot write the assembler source");
  if (!write_file(output / "embedded_assets.cpp", c.str())) return fail("cannot write the C++ source");
  return 0;
}
