#pragma once
// A credential's public key, read from its COSE form (RFC 9053) into an
// OpenSSL key, and the check of a signature made with it. The algorithms are
// the three the site offers; any other key is refused.
#include <memory>
#include <string_view>

#include "error/error.hpp"

struct evp_pkey_st;

namespace webauthn {

// COSE algorithm identifiers.
enum class Algorithm : int {
  kEs256 = -7,   // ECDSA over P-256 with SHA-256
  kEdDsa = -8,   // Ed25519
  kRs256 = -257  // RSASSA-PKCS1-v1_5 with SHA-256
};

class PublicKey {
 public:
  // Reads a COSE_Key: its type, algorithm, curve and coordinates must agree.
  // RSA moduli of 2048 to 4096 bits only.
  static err::Result<PublicKey> FromCose(std::string_view cose);

  Algorithm algorithm() const { return algorithm_; }

  // Whether signature is this key's signature over data (for ES256 the DER
  // form WebAuthn uses).
  bool Verifies(std::string_view data, std::string_view signature) const;

 private:
  PublicKey(std::shared_ptr<evp_pkey_st> key, Algorithm algorithm)
      : key_(std::move(key)), algorithm_(algorithm) {}

  std::shared_ptr<evp_pkey_st> key_;
  Algorithm algorithm_;
};

}  // namespace webauthn
