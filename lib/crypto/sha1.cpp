/*
 * Computes a SHA-1 digest in one OpenSSL call and returns raw bytes, not hexadecimal.
 */
#include "crypto/sha1.hpp"

#include <openssl/sha.h>

namespace crypto {

std::string Sha1(std::string_view data) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

}  // namespace crypto
