#include "signature.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace webhooksend {

// Written again here on purpose, apart from the site's own code: an independent check of its verification.
std::string SignatureHeader(std::string_view secret, int64_t timestamp, std::string_view body) {
  const std::string signed_text = std::to_string(timestamp) + "." + std::string(body);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(signed_text.data()), signed_text.size(), digest, &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return "t=" + std::to_string(timestamp) + ",v1=" + hex;
}

}  // namespace webhooksend
