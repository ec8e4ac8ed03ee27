/*
 * Wraps one OpenSSL digest context: the constructor starts it, update() feeds it and finish()
 * closes it. The one-shot functions take the same path, and both hex forms end in digest_text. A
 * failing OpenSSL call aborts the process, so callers have no error to handle.
 */
#include "foundation/codec/sha256.hpp"

#include <openssl/evp.h>

#include <cstdlib>

#include "foundation/codec/hex.hpp"

namespace hfm::codec {
namespace {

std::string digest_text(const Sha256Digest& d) {
  return hex_encode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

}  // namespace

struct Sha256::Ctx {
  EVP_MD_CTX* md = nullptr;
  ~Ctx() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) {
  ctx_->md = EVP_MD_CTX_new();
  // Only allocation failure can make these fail; nothing sensible remains then.
  if (ctx_->md == nullptr || EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr) != 1) std::abort();
}

// Defaulted here, where Ctx is complete, because unique_ptr needs the full type to delete it. A
// moved-from object holds no Ctx and must not be updated or finished.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes) {
  if (EVP_DigestUpdate(ctx_->md, bytes.data(), bytes.size()) != 1) std::abort();
}

Sha256Digest Sha256::finish() {
  Sha256Digest out{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx_->md, out.data(), &len) != 1 || len != out.size()) std::abort();
  return out;
}

std::string Sha256::finish_hex() { return digest_text(finish()); }

Sha256Digest sha256(std::string_view bytes) {
  Sha256 h;
  h.update(bytes);
  return h.finish();
}

std::string sha256_hex(std::string_view bytes) { return digest_text(sha256(bytes)); }

}  // namespace hfm::codec
