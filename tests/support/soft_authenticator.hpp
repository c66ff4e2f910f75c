#pragma once
// A software authenticator for tests: an OpenSSL key pair of one of the
// algorithms the site offers, and the bytes a real authenticator and browser
// would send for it (COSE key, authenticator data, attestation object, client
// data, signatures), built from scratch so tests can also bend each part.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "webauthn/public_key.hpp"

struct evp_pkey_st;

namespace testsupport {

// Authenticator data flags.
inline constexpr uint8_t kUserPresent = 0x01, kUserVerified = 0x04, kAttested = 0x40, kExtensions = 0x80;

// A CBOR map with integer keys and integer or byte-string values, in order
// (duplicates allowed, to build hostile keys).
using CoseEntry = std::pair<int64_t, std::variant<int64_t, std::string>>;
std::string EncodeCoseMap(const std::vector<CoseEntry>& entries);

// The client data JSON a browser writes (challenge as raw bytes).
std::string ClientDataJson(std::string_view type, std::string_view challenge, std::string_view origin,
                           bool cross_origin = false);

class SoftAuthenticator {
 public:
  // A fresh key pair and a random 16-byte credential id.
  explicit SoftAuthenticator(webauthn::Algorithm algorithm = webauthn::Algorithm::kEs256,
                             int rsa_bits = 2048);

  const std::string& credential_id() const { return credential_id_; }
  webauthn::Algorithm algorithm() const { return algorithm_; }
  std::string CosePublicKey() const;

  // Authenticator data for rp_id; with kAttested in flags it carries this
  // credential's id and key (or cose_key when given).
  std::string AuthenticatorData(std::string_view rp_id, uint8_t flags, uint32_t sign_count,
                                std::string_view cose_key = {}) const;
  static std::string AttestationObject(std::string_view authenticator_data, std::string_view format = "none");

  // This key's signature over data (DER for ES256).
  std::string Sign(std::string_view data) const;
  // The assertion's signature: over the authenticator data and the client data's hash.
  std::string SignAssertion(std::string_view authenticator_data, std::string_view client_data_json) const;

 private:
  std::shared_ptr<evp_pkey_st> key_;
  webauthn::Algorithm algorithm_;
  std::string credential_id_;
};

}  // namespace testsupport
