#pragma once
// The authenticator data an authenticator signs (WebAuthn section 6.1): the
// hash of the relying party id, the flags, the signature counter and, when
// a credential is being made, its id and public key.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.hpp"

namespace webauthn {

struct AttestedCredential {
  std::string aaguid;           // 16 bytes, the authenticator's model (zeros under "none")
  std::string credential_id;    // 1 to 1023 bytes
  std::string public_key_cose;  // the COSE_Key exactly as sent
};

struct AuthenticatorData {
  std::string rp_id_hash;  // SHA-256 of the relying party id, 32 bytes
  bool user_present = false;
  bool user_verified = false;
  uint32_t sign_count = 0;
  std::optional<AttestedCredential> credential;
};

// Refuses anything shorter than its flags announce, and bytes after its end.
err::Result<AuthenticatorData> ParseAuthenticatorData(std::string_view bytes);

}  // namespace webauthn
