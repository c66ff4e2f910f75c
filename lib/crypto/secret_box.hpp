#pragma once
// Small secrets kept encrypted at rest: AES-256-GCM under one 32-byte key,
// a fresh random nonce each time, and associated data that binds a sealed
// secret to where it belongs (a secret copied elsewhere does not open).
#include <string>
#include <string_view>

#include "error/error.hpp"

namespace crypto {

// A sealed secret that does not open: another key, other associated data,
// or bytes changed. Nothing tells which, by design.
inline const err::Error ErrSealBroken{err::Code::kPermissionDenied, "sealed secret does not open"};

class SecretBox {
 public:
  static constexpr size_t kKeySize = 32;
  static constexpr size_t kNonceSize = 12;
  static constexpr size_t kTagSize = 16;

  // The key as 64 hexadecimal digits (either case).
  static err::Result<SecretBox> FromHex(std::string_view hex);

  // The nonce, the ciphertext and the tag, in that order.
  err::Result<std::string> Seal(std::string_view plain, std::string_view associated) const;
  // The plain text, or ErrSealBroken.
  err::Result<std::string> Open(std::string_view sealed, std::string_view associated) const;

 private:
  explicit SecretBox(std::string key) : key_(std::move(key)) {}
  std::string key_;
};

}  // namespace crypto
