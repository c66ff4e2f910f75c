#include "crypto/hmac.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>

namespace crypto {

namespace {

constexpr size_t kBlockSize = 64;  // SHA-256's

// Fetched once: naming the digest at every use (EVP_sha256(), or HMAC())
// makes OpenSSL look it up again under a lock, and that lookup cost more than
// hashing a cookie.
const EVP_MD* Sha256() {
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// The hash of first, then the pieces.
bool Digest(EVP_MD_CTX* ctx, std::string_view first, std::initializer_list<std::string_view> pieces,
            unsigned char* out) {
  if (EVP_DigestInit_ex2(ctx, Sha256(), nullptr) != 1) return false;
  if (!first.empty() && EVP_DigestUpdate(ctx, first.data(), first.size()) != 1) return false;
  for (std::string_view piece : pieces)
    if (!piece.empty() && EVP_DigestUpdate(ctx, piece.data(), piece.size()) != 1) return false;
  return EVP_DigestFinal_ex(ctx, out, nullptr) == 1;
}

std::string_view Bytes(const unsigned char* p, size_t n) { return {reinterpret_cast<const char*>(p), n}; }

}  // namespace

std::string HmacSha256(std::string_view key, std::string_view data) { return HmacSha256(key, {data}); }

// HMAC (RFC 2104): H((K ^ opad) || H((K ^ ipad) || data)), K the key padded
// to a block, or its hash when it is longer than one.
std::string HmacSha256(std::string_view key, std::initializer_list<std::string_view> pieces) {
  DigestContext ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || !Sha256()) return {};
  unsigned char block[kBlockSize] = {};
  if (key.size() > kBlockSize) {
    if (!Digest(ctx.get(), key, {}, block)) return {};
  } else if (!key.empty()) {
    std::memcpy(block, key.data(), key.size());
  }
  unsigned char pad[kBlockSize];
  unsigned char inner[kSha256Size];
  unsigned char tag[kSha256Size];
  for (size_t i = 0; i < kBlockSize; ++i) pad[i] = block[i] ^ 0x36;
  bool ok = Digest(ctx.get(), Bytes(pad, sizeof pad), pieces, inner);
  for (size_t i = 0; i < kBlockSize; ++i) pad[i] = block[i] ^ 0x5c;
  ok = ok && Digest(ctx.get(), Bytes(pad, sizeof pad), {Bytes(inner, sizeof inner)}, tag);
  OPENSSL_cleanse(block, sizeof block);
  OPENSSL_cleanse(pad, sizeof pad);
  OPENSSL_cleanse(inner, sizeof inner);
  if (!ok) return {};
  return std::string(Bytes(tag, sizeof tag));
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace crypto
