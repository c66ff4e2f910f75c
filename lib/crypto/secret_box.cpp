/*
 * Seals short texts with AES-256-GCM through OpenSSL and opens them again. FromHex turns a
 * hexadecimal key into a box, and that key serves both directions. Seal lays out nonce, ciphertext
 * and tag in one string, and Open cuts that string apart by the same fixed sizes, so the two must
 * change together. Each call makes its own cipher context, which leaves the key as the only state
 * calls share.
 */
#include "crypto/secret_box.hpp"

#include <openssl/evp.h>

#include <memory>

#include "crypto/hex.hpp"
#include "crypto/random.hpp"

namespace crypto {
namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The pointer may be null when allocation fails, so callers test it before the first OpenSSL call.
CipherContext NewContext() { return CipherContext(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free); }

const unsigned char* Bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* Bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// The one failure a caller may see besides a broken seal: OpenSSL itself failing.
std::unexpected<err::Error> CipherFailed() { return err::Fail(err::Code::kInternal, "AES-256-GCM failed"); }

}  // namespace

err::Result<SecretBox> SecretBox::FromHex(std::string_view hex) {
  auto key = DecodeHex(hex);
  // OpenSSL reads the key through a bare pointer with no length, so a box must never hold fewer
  // than 32 bytes.
  if (!key || key->size() != kKeySize)
    return err::Fail(err::Code::kInvalidArgument, "want 64 hexadecimal digits (a 32-byte key)");
  return SecretBox(std::move(*key));
}

err::Result<std::string> SecretBox::Seal(std::string_view plain, std::string_view associated) const {
  auto nonce = RandomBytes(kNonceSize);
  if (!nonce) return err::Fail(nonce.error());
  CipherContext ctx = NewContext();
  // GCM does not pad, so 5 bytes of plain text give 12 + 5 + 16 = 33 bytes.
  std::string out = *nonce + std::string(plain.size() + kTagSize, '\0');
  unsigned char* cipher = Bytes(out) + kNonceSize;
  int n = 0;
  // The order is fixed: associated data (null output) before the text, and the tag can be read
  // only after the final step.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, Bytes(key_), Bytes(*nonce)) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &n, Bytes(associated), static_cast<int>(associated.size())) !=
          1 ||
      EVP_EncryptUpdate(ctx.get(), cipher, &n, Bytes(plain), static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), cipher + n, &n) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, cipher + plain.size()) != 1)
    return CipherFailed();
  return out;
}

err::Result<std::string> SecretBox::Open(std::string_view sealed, std::string_view associated) const {
  // The shortest sealed text is 28 bytes, an empty secret; below that the size subtraction would
  // wrap around.
  if (sealed.size() < kNonceSize + kTagSize) return err::Fail(ErrSealBroken);
  const std::string_view nonce = sealed.substr(0, kNonceSize);
  const std::string_view cipher = sealed.substr(kNonceSize, sealed.size() - kNonceSize - kTagSize);
  std::string tag(sealed.substr(sealed.size() - kTagSize));
  CipherContext ctx = NewContext();
  std::string plain(cipher.size(), '\0');
  int n = 0;
  // The decrypted bytes are unverified until the final call, which needs the tag set first.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, Bytes(key_), Bytes(nonce)) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &n, Bytes(associated), static_cast<int>(associated.size())) !=
          1 ||
      EVP_DecryptUpdate(ctx.get(), Bytes(plain), &n, Bytes(cipher), static_cast<int>(cipher.size())) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, Bytes(tag)) != 1)
    return CipherFailed();
  // The tag is checked here: any change, another key or other associated data fails.
  if (EVP_DecryptFinal_ex(ctx.get(), Bytes(plain) + n, &n) != 1) return err::Fail(ErrSealBroken);
  return plain;
}

}  // namespace crypto
