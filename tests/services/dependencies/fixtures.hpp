/*
 * Builds zip archives in memory and serves them through the archive transport interface without a
 * network. File specs become archive bytes, and further helpers pad these to a size, give them
 * ZIP64 end records or overwrite single fields for edge cases. The server logs each request, lets
 * `script` answer first and otherwise answers from `archive`. Bodies are handed out piece by
 * piece, and the responses of one server count their reads in a shared counter, so a test can tell
 * how much was really read.
 */
#pragma once
// Small zip archives built by the tests, and a scripted archive server that records
// every request it is asked (the method and the Range header).
#include <bzlib.h>
#include <zlib.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/zip/format.hpp"
#include "foundation/zip/reader.hpp"
#include "foundation/zip/writer.hpp"
#include "services/dependencies/transport.hpp"

namespace fixtures {

// Filled by position, as in {"pad.bin", "", kMethodStored}, so the order of the fields matters.
struct FileSpec {
  std::string name;
  std::string data;
  std::uint16_t method = hfm::zip::kMethodDeflate;  // 0, 8 or 12
  std::uint32_t external_attributes = 0;
  std::uint16_t version_made_by = 20;
};

inline std::string bzip2(const std::string& data) {
  // Room for data that does not shrink: 1000 bytes get 1000 + 10 + 600 = 1610. `n` goes in as this
  // capacity and comes back as the packed length.
  std::string out(data.size() + data.size() / 100 + 600, '\0');
  unsigned int n = static_cast<unsigned int>(out.size());
  BZ2_bzBuffToBuffCompress(out.data(), &n, const_cast<char*>(data.data()),
                           static_cast<unsigned int>(data.size()), 9, 0, 0);
  out.resize(n);
  return out;
}

inline std::string zip_of(const std::vector<FileSpec>& files) {
  hfm::zip::MemorySink sink;
  hfm::zip::Writer writer(sink);
  for (const FileSpec& f : files) {
    hfm::zip::EntryOptions options;
    options.external_attributes = f.external_attributes;
    options.version_made_by = f.version_made_by;
    // Packed here and added raw, so the checksum and size of the unpacked data must be passed
    // along; they cannot be taken from the packed bytes.
    if (f.method == hfm::zip::kMethodBzip2) {
      const std::string packed = bzip2(f.data);
      const auto crc = static_cast<std::uint32_t>(
          crc32(0, reinterpret_cast<const Bytef*>(f.data.data()), static_cast<uInt>(f.data.size())));
      (void)writer.add_raw_entry(f.name, f.method,
                                 {reinterpret_cast<const std::uint8_t*>(packed.data()), packed.size()}, crc,
                                 f.data.size(), options);
    } else {
      options.method = f.method;
      (void)writer.add_entry(f.name, f.data, options);
    }
  }
  (void)writer.finish();
  return sink.take();
}

// The archive padded with a stored "pad.bin" entry (after the others) to exactly `size`.
inline std::string zip_of_size(std::vector<FileSpec> files, std::size_t size) {
  // Measured first with an empty pad. The entry is stored and its header fields have fixed widths,
  // so each pad byte adds exactly one: with a base of 200 and a size of 1000, 800 bytes are added.
  // `size` must not be below the base.
  files.push_back({"pad.bin", "", hfm::zip::kMethodStored});
  const std::size_t base = zip_of(files).size();
  files.back().data.assign(size - base, 'p');
  return zip_of(files);
}

// The same archive with ZIP64 end records: the end record's directory fields saturated.
inline std::string with_zip64_end(const std::string& archive) {
  // Expects an archive with an end record, such as zip_of makes. All bytes before that record are
  // kept, so the directory offset stays right.
  const auto end =
      hfm::zip::find_end_record({reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size()});
  std::string out = archive.substr(0, end->position);
  const std::uint64_t record_at = out.size();
  std::string rec(56, '\0');
  auto* r = reinterpret_cast<std::uint8_t*>(rec.data());
  hfm::zip::put_le32(r, hfm::zip::kZip64EndRecordSignature);
  // The record's size leaves out its signature and this field itself: 56 - 12 = 44.
  hfm::zip::put_le64(r + 4, 44);
  hfm::zip::put_le64(r + 24, end->entries_total);
  hfm::zip::put_le64(r + 32, end->entries_total);
  hfm::zip::put_le64(r + 40, end->cd_size);
  hfm::zip::put_le64(r + 48, end->cd_offset);
  std::string loc(20, '\0');
  auto* l = reinterpret_cast<std::uint8_t*>(loc.data());
  hfm::zip::put_le32(l, hfm::zip::kZip64LocatorSignature);
  hfm::zip::put_le64(l + 8, record_at);
  hfm::zip::put_le32(l + 16, 1);
  std::string eocd(22, '\0');
  auto* e = reinterpret_cast<std::uint8_t*>(eocd.data());
  hfm::zip::put_le32(e, hfm::zip::kEndRecordSignature);
  // The saturated fields send a reader to the ZIP64 record, which alone holds the true counts,
  // size and offset.
  hfm::zip::put_le16(e + 8, 0xFFFF);
  hfm::zip::put_le16(e + 10, 0xFFFF);
  hfm::zip::put_le32(e + 12, 0xFFFFFFFF);
  hfm::zip::put_le32(e + 16, 0xFFFFFFFF);
  // The locator must stand directly before the end record, as readers look for it 20 bytes ahead
  // of that.
  return out + rec + loc + eocd;
}

// Little-endian patch of `archive` at `pos`.
inline void patch32(std::string& s, std::size_t pos, std::uint32_t v) {
  // Writes four bytes in place without a bounds check, so `pos` + 4 must not pass the end of the
  // string.
  hfm::zip::put_le32(reinterpret_cast<std::uint8_t*>(s.data()) + pos, v);
}
inline void patch64(std::string& s, std::size_t pos, std::uint64_t v) {
  hfm::zip::put_le64(reinterpret_cast<std::uint8_t*>(s.data()) + pos, v);
}

struct Answer {
  int status = 200;
  std::map<std::string, std::string> headers;
  // Independent of `body`, so a scripted answer can declare a length that differs from what it
  // sends.
  std::optional<std::uint64_t> content_length;  // declared; absent: none declared
  std::string body;
  std::size_t chunk = 4096;
  std::optional<std::string> fail_after;  // the body breaks with this text after its bytes
};

class FakeResponse final : public hfm::dependencies::ArchiveResponse {
 public:
  FakeResponse(Answer a, std::shared_ptr<std::size_t> chunks_read)
      : a_(std::move(a)), chunks_read_(std::move(chunks_read)) {}
  int status() const override { return a_.status; }
  std::optional<std::string_view> header(std::string_view name) const override {
    // Header names match in any case, as in HTTP. The casts matter because std::tolower is
    // undefined for negative values.
    for (const auto& [k, v] : a_.headers) {
      if (k.size() == name.size() && std::equal(k.begin(), k.end(), name.begin(), [](char x, char y) {
            return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
          })) {
        return std::string_view(v);
      }
    }
    return std::nullopt;
  }
  std::optional<std::uint64_t> content_length() const override { return a_.content_length; }
  hfm::Result<std::optional<std::string_view>> next_chunk() override {
    // Counted before the end is checked, so the call that reports the end or the failure counts as
    // well: a body of 10000 bytes in chunks of 4096 gives pieces of 4096, 4096 and 1808 and a
    // count of 4.
    ++*chunks_read_;
    if (pos_ >= a_.body.size()) {
      if (a_.fail_after) return hfm::err(*a_.fail_after);
      // A good result holding an empty optional is the normal end of the body, distinct from the
      // error above.
      return std::optional<std::string_view>();
    }
    const std::size_t n = std::min(a_.chunk, a_.body.size() - pos_);
    std::string_view piece(a_.body.data() + pos_, n);
    pos_ += n;
    return std::optional<std::string_view>(piece);
  }

 private:
  Answer a_;
  std::size_t pos_ = 0;
  std::shared_ptr<std::size_t> chunks_read_;
};

// Serves one archive like a web server would: HEAD with its size, GET whole or by one
// "bytes=a-b" range. Each request is logged as "HEAD", "GET" or "GET a-b".
class FakeArchiveServer final : public hfm::dependencies::ArchiveTransport {
 public:
  explicit FakeArchiveServer(std::string archive = {}) : archive(std::move(archive)) {}

  std::string archive;
  int head_status = 200;
  bool head_declares_length = true;
  // Without a value the header is left out. This changes only the HEAD answer; whether GET honours
  // a range depends on ignore_ranges.
  std::optional<std::string> accept_ranges = "bytes";
  bool ignore_ranges = false;
  std::vector<std::string> log;
  // Shared ownership lets a response go on counting after the server is gone.
  std::shared_ptr<std::size_t> chunks_read = std::make_shared<std::size_t>(0);
  // Replaces the answer to a request ("GET a-b" ...) when it returns one.
  std::function<std::optional<Answer>(const std::string& request)> script;

  hfm::Result<std::unique_ptr<hfm::dependencies::ArchiveResponse>> head(const hfm::url::Url&) override {
    log.push_back("HEAD");
    if (auto a = scripted("HEAD")) return respond(std::move(*a));
    Answer a;
    a.status = head_status;
    if (accept_ranges) a.headers["Accept-Ranges"] = *accept_ranges;
    if (head_declares_length) a.content_length = archive.size();
    return respond(std::move(a));
  }

  hfm::Result<std::unique_ptr<hfm::dependencies::ArchiveResponse>> get(
      const hfm::url::Url&, hfm::http::HeaderList headers) override {
    std::string request = "GET";
    std::optional<std::pair<std::uint64_t, std::uint64_t>> range;
    for (const auto& [k, v] : headers) {
      if (k == "Range" && v.starts_with("bytes=")) {
        const auto dash = v.find('-');
        // Both numbers must be present: "bytes=10-19" gives 10 and 19 and is logged as "GET
        // 10-19".
        range.emplace(std::stoull(v.substr(6, dash - 6)), std::stoull(v.substr(dash + 1)));
        request += " " + v.substr(6);
      }
    }
    log.push_back(request);
    if (auto a = scripted(request)) return respond(std::move(*a));
    Answer a;
    if (range && !ignore_ranges) {
      // A range that starts past the end or runs backwards gets 416 and no body. One that only
      // ends too far is cut by substr: 90-199 of 100 bytes gives the last 10. The + 1 is there
      // because the range's end is inclusive.
      if (range->first >= archive.size() || range->second < range->first) {
        a.status = 416;
      } else {
        a.status = 206;
        a.body = archive.substr(range->first, range->second - range->first + 1);
      }
    } else {
      a.body = archive;
    }
    a.content_length = a.body.size();
    return respond(std::move(a));
  }

 private:
  std::optional<Answer> scripted(const std::string& request) {
    return script ? script(request) : std::nullopt;
  }
  hfm::Result<std::unique_ptr<hfm::dependencies::ArchiveResponse>> respond(Answer a) {
    return std::unique_ptr<hfm::dependencies::ArchiveResponse>(
        std::make_unique<FakeResponse>(std::move(a), chunks_read));
  }
};

}  // namespace fixtures
