/*
 * Turns the compressed bytes of a zip entry back into plain bytes, in steps the caller paces.
 * make_decoder picks a decoder by the entry's method; each decode call then takes a piece of input
 * and some output room, carries on from the state kept in the object, and reports how much it
 * consumed and produced and whether the entry is finished. The caller must pass unconsumed input
 * again on the next call. A decoder therefore serves one entry in one pass.
 */
#include "foundation/zip/decoder.hpp"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "foundation/zip/format.hpp"

namespace hfm::zip {

namespace {

// Dictionaries beyond this are refused rather than allocated for an untrusted entry.
constexpr std::uint64_t kMaxDictionary = 256ull << 20;

Error corrupt(const std::string& what) { return err("Invalid zip archive: " + what); }

// zlib and bzip2 count in unsigned int, so a longer span is cut here; the rest shows up as
// unconsumed input or unused room.
unsigned clamp_uint(std::size_t n) { return static_cast<unsigned>(std::min<std::size_t>(n, UINT_MAX)); }

class StoredDecoder final : public Decoder {
 public:
  explicit StoredDecoder(std::uint64_t size) : left_(size) {}
  Result<DecodeStep> decode(std::span<const std::uint8_t> in, bool, std::span<std::uint8_t> out) override {
    DecodeStep s;
    // The minimum is taken in 64 bits, so a large left_ is not cut where size_t is narrower. With
    // 10 bytes left and room for 4, the steps give 4, 4 and 2, the last one finished.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>({in.size(), out.size(), left_}));
    if (n > 0) std::memcpy(out.data(), in.data(), n);
    left_ -= n;
    s.consumed = s.produced = n;
    s.finished = left_ == 0;
    return s;
  }

 private:
  std::uint64_t left_;
};

class DeflateDecoder final : public Decoder {
 public:
  // Negative window bits select raw deflate, since zip entries have no zlib header or trailer.
  DeflateDecoder() { ok_ = inflateInit2(&z_, -MAX_WBITS) == Z_OK; }
  ~DeflateDecoder() override {
    if (ok_) inflateEnd(&z_);
  }
  bool ok() const { return ok_; }
  Result<DecodeStep> decode(std::span<const std::uint8_t> in, bool, std::span<std::uint8_t> out) override {
    z_.next_in = const_cast<Bytef*>(in.data());
    z_.avail_in = clamp_uint(in.size());
    z_.next_out = out.data();
    z_.avail_out = clamp_uint(out.size());
    const unsigned in_before = z_.avail_in, out_before = z_.avail_out;
    const int rc = inflate(&z_, Z_NO_FLUSH);
    DecodeStep s{in_before - z_.avail_in, out_before - z_.avail_out, rc == Z_STREAM_END};
    // Z_BUF_ERROR means no progress was possible with these buffers, not damage; the caller then
    // has to supply more input or room.
    if (rc == Z_STREAM_END || rc == Z_OK || rc == Z_BUF_ERROR) return s;
    return corrupt(std::string("deflate stream is corrupt (") + (z_.msg ? z_.msg : "error") + ")");
  }

 private:
  z_stream z_{};
  bool ok_ = false;
};

class Bzip2Decoder final : public Decoder {
 public:
  Bzip2Decoder() { ok_ = BZ2_bzDecompressInit(&b_, 0, 0) == BZ_OK; }
  ~Bzip2Decoder() override {
    if (ok_) BZ2_bzDecompressEnd(&b_);
  }
  bool ok() const { return ok_; }
  Result<DecodeStep> decode(std::span<const std::uint8_t> in, bool, std::span<std::uint8_t> out) override {
    b_.next_in = const_cast<char*>(reinterpret_cast<const char*>(in.data()));
    b_.avail_in = clamp_uint(in.size());
    b_.next_out = reinterpret_cast<char*>(out.data());
    b_.avail_out = clamp_uint(out.size());
    const unsigned in_before = b_.avail_in, out_before = b_.avail_out;
    const int rc = BZ2_bzDecompress(&b_);
    DecodeStep s{in_before - b_.avail_in, out_before - b_.avail_out, rc == BZ_STREAM_END};
    if (rc == BZ_OK || rc == BZ_STREAM_END) return s;
    return corrupt("bzip2 stream is corrupt");
  }

 private:
  bz_stream b_{};
  bool ok_ = false;
};

class ZstdDecoder final : public Decoder {
 public:
  ZstdDecoder() : d_(ZSTD_createDStream()) {}
  ~ZstdDecoder() override { ZSTD_freeDStream(d_); }
  bool ok() const { return d_ != nullptr; }
  Result<DecodeStep> decode(std::span<const std::uint8_t> in, bool last_input,
                            std::span<std::uint8_t> out) override {
    ZSTD_inBuffer ib{in.data(), in.size(), 0};
    ZSTD_outBuffer ob{out.data(), out.size(), 0};
    const std::size_t rc = ZSTD_decompressStream(d_, &ob, &ib);
    if (ZSTD_isError(rc))
      return corrupt(std::string("zstd stream is corrupt (") + ZSTD_getErrorName(rc) + ")");
    // A frame is complete when rc is 0; further input would be another frame.
    const bool finished = rc == 0 && last_input && ib.pos == ib.size;
    return DecodeStep{ib.pos, ob.pos, finished};
  }

 private:
  ZSTD_DStream* d_;
};

// Owns the lzma_stream for both LZMA formats. LZMA_STREAM_INIT lets lzma_end run even if no
// decoder was set up, as when a zip LZMA header stays incomplete.
class LzmaDecoderBase : public Decoder {
 public:
  ~LzmaDecoderBase() override { lzma_end(&s_); }

 protected:
  Result<DecodeStep> run(std::span<const std::uint8_t> in, bool last_input, std::span<std::uint8_t> out) {
    s_.next_in = in.data();
    s_.avail_in = in.size();
    s_.next_out = out.data();
    s_.avail_out = out.size();
    // After LZMA_FINISH, liblzma demands the same action on later calls, with exactly the input
    // left over. Callers must therefore keep last_input set and add no bytes, or the call ends in
    // the corrupt error below.
    const lzma_ret rc = lzma_code(&s_, last_input ? LZMA_FINISH : LZMA_RUN);
    DecodeStep st{in.size() - s_.avail_in, out.size() - s_.avail_out, rc == LZMA_STREAM_END};
    if (rc == LZMA_OK || rc == LZMA_STREAM_END || rc == LZMA_BUF_ERROR) return st;
    if (rc == LZMA_MEMLIMIT_ERROR || rc == LZMA_MEM_ERROR)
      return err("Unsupported zip archive: entry needs too much memory to decompress");
    return corrupt("LZMA stream is corrupt");
  }
  lzma_stream s_ = LZMA_STREAM_INIT;
};

class XzDecoder final : public LzmaDecoderBase {
 public:
  // The limit is 272 MiB, the dictionary bound plus 16 MiB for the decoder's other memory.
  // Exceeding it shows up later, as LZMA_MEMLIMIT_ERROR in run.
  XzDecoder() { ok_ = lzma_stream_decoder(&s_, kMaxDictionary + (16u << 20), 0) == LZMA_OK; }
  bool ok() const { return ok_; }
  Result<DecodeStep> decode(std::span<const std::uint8_t> in, bool last_input,
                            std::span<std::uint8_t> out) override {
    return run(in, last_input, out);
  }

 private:
  bool ok_ = false;
};

// Method 14: a 4-byte header (version, properties size), 5 property bytes, then raw LZMA1.
class ZipLzmaDecoder final : public LzmaDecoderBase {
 public:
  explicit ZipLzmaDecoder(std::uint64_t uncompressed_size) : size_(uncompressed_size) {}
  Result<DecodeStep> decode(std::span<const std::uint8_t> in, bool last_input,
                            std::span<std::uint8_t> out) override {
    std::size_t used = 0;
    // The 9 header bytes may arrive split over calls, say 3 and then 6. The call that completes
    // them runs start and hands the rest of its input to the decoder.
    if (header_len_ < sizeof header_) {
      used = std::min(in.size(), sizeof header_ - header_len_);
      if (used > 0) std::memcpy(header_ + header_len_, in.data(), used);
      header_len_ += used;
      if (header_len_ < sizeof header_) {
        if (last_input && used == in.size()) return corrupt("LZMA header is truncated");
        return DecodeStep{used, 0, false};
      }
      HFM_TRY_STATUS(start());
    }
    HFM_TRY(DecodeStep st, run(in.subspan(used), last_input, out));
    st.consumed += used;
    return st;
  }

 private:
  Status start() {
    if (le16(header_ + 2) != 5) return corrupt("LZMA properties have an unexpected size");
    const unsigned props = header_[4];
    // The byte packs (pb * 5 + lp) * 9 + lc, so 224 is the largest value. For example, 93 gives lc
    // 3, lp 0 and pb 2.
    if (props >= 9 * 5 * 5) return corrupt("LZMA properties are invalid");
    lzma_options_lzma opt{};
    opt.lc = props % 9;
    opt.lp = (props / 9) % 5;
    opt.pb = props / 45;
    opt.dict_size = le32(header_ + 5);
    if (opt.dict_size > kMaxDictionary)
      return err("Unsupported zip archive: entry needs too much memory to decompress");
    if (opt.dict_size < LZMA_DICT_SIZE_MIN) opt.dict_size = LZMA_DICT_SIZE_MIN;
    // The directory's size ends the stream; an end marker is accepted right there.
    opt.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    // liblzma takes the size as two halves: 5 GiB becomes 1073741824 low and 1 high.
    opt.ext_size_low = static_cast<std::uint32_t>(size_);
    opt.ext_size_high = static_cast<std::uint32_t>(size_ >> 32);
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_raw_decoder(&s_, filters) != LZMA_OK) return corrupt("LZMA properties are invalid");
    return {};
  }

  std::uint64_t size_;
  std::uint8_t header_[9] = {};
  std::size_t header_len_ = 0;
};

// Constructors cannot return an error, so those that may fail record it for ok(), and it becomes a
// Result here.
template <class D, class... A>
Result<std::unique_ptr<Decoder>> checked(A&&... args) {
  auto d = std::make_unique<D>(std::forward<A>(args)...);
  if (!d->ok()) return err("Failed to start the decompressor");
  return std::unique_ptr<Decoder>(std::move(d));
}

}  // namespace

// Must list the same methods as the switch in make_decoder.
bool method_supported(std::uint16_t method) {
  switch (method) {
    case kMethodStored:
    case kMethodDeflate:
    case kMethodBzip2:
    case kMethodLzma:
    case kMethodZstd:
    case kMethodXz:
      return true;
    default:
      return false;
  }
}

// StoredDecoder gets the compressed size and ZipLzmaDecoder the uncompressed one, because they use
// it to find the end of the data; the others go by their own stream format.
Result<std::unique_ptr<Decoder>> make_decoder(std::uint16_t method, std::uint64_t compressed_size,
                                              std::uint64_t uncompressed_size) {
  switch (method) {
    case kMethodStored:
      return std::unique_ptr<Decoder>(std::make_unique<StoredDecoder>(compressed_size));
    case kMethodDeflate:
      return checked<DeflateDecoder>();
    case kMethodBzip2:
      return checked<Bzip2Decoder>();
    case kMethodZstd:
      return checked<ZstdDecoder>();
    case kMethodXz:
      return checked<XzDecoder>();
    case kMethodLzma:
      return std::unique_ptr<Decoder>(std::make_unique<ZipLzmaDecoder>(uncompressed_size));
    default:
      return err("Unsupported zip archive: compression method " + std::to_string(method) +
                 " is not supported");
  }
}

}  // namespace hfm::zip
