/*
 * Hashes the whole input in one OpenSSL call and returns raw digest bytes, not hexadecimal text.
 */
#include "crypto/sha256.hpp"

#include <openssl/sha.h>

namespace crypto {

std::string Sha256(std::string_view data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

}  // namespace crypto
