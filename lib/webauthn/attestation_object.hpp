#pragma once
// The attestation object a new credential arrives in (WebAuthn section 6.5):
// a CBOR map of the statement's format, the statement and the authenticator
// data. The site asks for no attestation and trusts none: the statement of
// whatever format is read past, never checked nor kept.
#include <string>
#include <string_view>

#include "error/error.hpp"

namespace webauthn {

struct AttestationObject {
  std::string format;              // "none" unless the authenticator sent one anyway
  std::string authenticator_data;  // the raw bytes, parsed by ParseAuthenticatorData
};

// At most kMaxAttestationObject bytes.
inline constexpr size_t kMaxAttestationObject = 16 * 1024;
err::Result<AttestationObject> ParseAttestationObject(std::string_view cbor);

}  // namespace webauthn
