/*
 * Compresses and expands raw DEFLATE data through zlib. RawDeflater gathers its output in memory
 * over any number of writes, and finish hands it over once. RawInflater is driven by its caller:
 * set_input, then inflate until needs_input or finished is true. A failed zlib initialisation
 * shows as an error from write, finish or inflate, not from the constructor.
 */
#include "foundation/codec/deflate.hpp"

#include <zlib.h>

#include <climits>

namespace hfm::codec {
namespace {

// Negative window bits select raw DEFLATE: no zlib header or trailer.
constexpr int kRawWindowBits = -15;

std::string zlib_cause(const z_stream& zs, int rc) {
  if (zs.msg != nullptr) return zs.msg;
  switch (rc) {
    case Z_MEM_ERROR:
      return "out of memory";
    case Z_DATA_ERROR:
      return "corrupt deflate stream";
    case Z_STREAM_ERROR:
      return "invalid compression state";
    default:
      return "compression error " + std::to_string(rc);
  }
}

// zlib counts buffer space in uInt, so longer lengths are cut here and the rest is handled in
// further rounds.
uInt clamp_uint(std::size_t n) { return n > UINT_MAX ? UINT_MAX : static_cast<uInt>(n); }

}  // namespace

// Held on the heap because zlib's internal state points back to the z_stream, which must not move
// after initialisation.
struct RawDeflater::Impl {
  z_stream zs{};
  bool ready = false;
  bool done = false;
  std::string out;
  ~Impl() {
    if (ready) deflateEnd(&zs);
  }

  Status run(std::string_view bytes, int flush) {
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    std::size_t left = bytes.size();
    for (;;) {
      const uInt chunk = clamp_uint(left);
      zs.avail_in = chunk;
      const bool last_chunk = chunk == left;
      // Only the last chunk carries the caller's flush mode, since Z_FINISH any earlier would end
      // the stream too soon. Empty input still makes one pass (0 == 0), which finish relies on.
      const int mode = last_chunk ? flush : Z_NO_FLUSH;
      int rc;
      // A full buffer may hide more output, so deflate runs again until it leaves room and, when
      // finishing, until Z_STREAM_END.
      do {
        unsigned char buf[16384];
        zs.next_out = buf;
        zs.avail_out = sizeof buf;
        rc = deflate(&zs, mode);
        if (rc == Z_STREAM_ERROR) return err(zlib_cause(zs, rc));
        out.append(reinterpret_cast<char*>(buf), sizeof buf - zs.avail_out);
      } while (zs.avail_out == 0 || (mode == Z_FINISH && rc != Z_STREAM_END));
      left -= chunk;
      if (last_chunk) return {};
    }
  }
};

RawDeflater::RawDeflater(int level) : impl_(std::make_unique<Impl>()) {
  impl_->ready = deflateInit2(&impl_->zs, level, Z_DEFLATED, kRawWindowBits, 8, Z_DEFAULT_STRATEGY) == Z_OK;
}

RawDeflater::~RawDeflater() = default;

Status RawDeflater::write(std::string_view bytes) {
  if (!impl_->ready) return err("failed to initialise compressor");
  if (impl_->done) return err("compression already finished");
  return impl_->run(bytes, Z_NO_FLUSH);
}

Result<std::string> RawDeflater::finish() {
  if (!impl_->ready) return err("failed to initialise compressor");
  if (impl_->done) return err("compression already finished");
  HFM_TRY_STATUS(impl_->run({}, Z_FINISH));
  impl_->done = true;
  return std::move(impl_->out);
}

Result<std::string> deflate_raw(std::string_view bytes, int level) {
  RawDeflater d(level);
  HFM_TRY_STATUS(d.write(bytes));
  return d.finish();
}

struct RawInflater::Impl {
  z_stream zs{};
  bool ready = false;
  bool finished = false;
  std::size_t pending = 0;  // input bytes not yet handed to zlib (beyond UINT_MAX)
  ~Impl() {
    if (ready) inflateEnd(&zs);
  }
};

RawInflater::RawInflater() : impl_(std::make_unique<Impl>()) {
  impl_->ready = inflateInit2(&impl_->zs, kRawWindowBits) == Z_OK;
}

RawInflater::~RawInflater() = default;

bool RawInflater::needs_input() const {
  return !impl_->finished && impl_->zs.avail_in == 0 && impl_->pending == 0;
}

bool RawInflater::finished() const { return impl_->finished; }

// Keeps a pointer, not a copy: the bytes must stay alive until they are used up. Input still
// unread from an earlier call is dropped.
void RawInflater::set_input(std::string_view bytes) {
  impl_->zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  impl_->zs.avail_in = clamp_uint(bytes.size());
  impl_->pending = bytes.size() - impl_->zs.avail_in;
}

// Returns after the first zlib call that yields output, so a short count is not the end. Zero
// means finished, n was 0, or more input is needed.
Result<std::size_t> RawInflater::inflate(std::uint8_t* out, std::size_t n, bool input_ended) {
  Impl& s = *impl_;
  if (!s.ready) return err("failed to initialise decompressor");
  if (s.finished || n == 0) return std::size_t{0};
  s.zs.next_out = out;
  s.zs.avail_out = clamp_uint(n);
  const uInt before = s.zs.avail_out;
  for (;;) {
    // next_in has already advanced, so only the count is refilled. With a 32-bit uInt, 4294967300
    // input bytes go in as 4294967295 and then 5.
    if (s.zs.avail_in == 0 && s.pending > 0) {
      s.zs.avail_in = clamp_uint(s.pending);
      s.pending -= s.zs.avail_in;
    }
    const int rc = ::inflate(&s.zs, Z_NO_FLUSH);
    const std::size_t produced = before - s.zs.avail_out;
    if (rc == Z_STREAM_END) {
      s.finished = true;
      return produced;
    }
    // Z_BUF_ERROR is left out on purpose: it only means no progress was possible, and the checks
    // below sort that out.
    if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR) {
      return err(rc == Z_NEED_DICT ? std::string("corrupt deflate stream") : zlib_cause(s.zs, rc));
    }
    if (produced > 0) return produced;
    // No output yet: either more input is wanted or the stream was cut short.
    if (s.zs.avail_in == 0 && s.pending == 0) {
      if (input_ended) return err("unexpected end of deflate stream");
      return std::size_t{0};
    }
  }
}

}  // namespace hfm::codec
