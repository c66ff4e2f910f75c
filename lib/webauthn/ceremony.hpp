#pragma once
// The relying party's checks of the two ceremonies (WebAuthn sections 7.1
// and 7.2), over bytes already taken out of the browser's JSON: adding a
// credential, and signing in with one.
#include <cstdint>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "webauthn/public_key.hpp"

namespace webauthn {

struct RelyingParty {
  std::string id;      // the site's host: "game.example"
  std::string origin;  // scheme, host and port: "https://game.example"
};

struct Registration {
  std::string_view credential_id;  // the id the browser reported
  std::string_view client_data_json;
  std::string_view attestation_object;
};

struct NewCredential {
  std::string credential_id;
  std::string public_key_cose;
  Algorithm algorithm;
  uint32_t sign_count;
};

// Checks the client data (webauthn.create, challenge, origin), the RP id
// hash, that the user was present and verified, and the key's algorithm,
// and that the reported id is the attested one.
err::Result<NewCredential> VerifyRegistration(const RelyingParty& rp, std::string_view challenge,
                                              const Registration& registration);

struct Assertion {
  std::string_view client_data_json;
  std::string_view authenticator_data;
  std::string_view signature;
};

struct StoredCredential {
  std::string_view public_key_cose;
  uint32_t sign_count;
};

// A counter that did not move forward: two authenticators hold one key.
inline const err::Error ErrSignCountWentBack{err::Code::kPermissionDenied, "sign count went back"};

// Counters that are zero are not kept by the authenticator; only two
// non-zero counts can show a clone.
bool SignCountWentBack(uint32_t stored, uint32_t presented);

// Checks the client data (webauthn.get, challenge, origin), the RP id hash,
// the flags, the signature over the authenticator data and the client data's
// hash, and the counter; returns the counter to store.
err::Result<uint32_t> VerifyAssertion(const RelyingParty& rp, std::string_view challenge,
                                      const Assertion& assertion, const StoredCredential& stored);

}  // namespace webauthn
