// The browser's answers to both passkey ceremonies, as the sign-in and the
// registration routes read them: the JSON forms, then what they carry (the
// client data, the attestation object's CBOR, the authenticator data), as
// far as each check goes without a key of the site's.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.hpp"
#include "webauthn/authenticator_data.hpp"
#include "webauthn/ceremony.hpp"
#include "webauthn/client_data.hpp"
#include "webauthn/response_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const webauthn::RelyingParty site{.id = "game.example", .origin = "https://game.example"};

  if (auto registration = webauthn::ParseRegistrationResponse(input)) {
    FUZZ_CHECK(!registration->credential_id.empty() && registration->credential_id.size() <= 1023,
               "a credential id is 1 to 1023 bytes");
    auto challenge = webauthn::ClientDataChallenge(registration->client_data_json);
    if (challenge) {
      FUZZ_CHECK(challenge->size() <= 64, "challenges are short");
      auto credential = webauthn::VerifyRegistration(
          site, *challenge,
          {registration->credential_id, registration->client_data_json, registration->attestation_object});
      if (credential) FUZZ_CHECK(credential->credential_id == registration->credential_id, "the id attested");
    }
  }
  if (auto assertion = webauthn::ParseAuthenticationResponse(input)) {
    FUZZ_CHECK(!assertion->credential_id.empty(), "a credential id is there");
    FUZZ_CHECK(!assertion->user_handle || assertion->user_handle->size() <= 64, "user handles are short");
    if (auto parsed = webauthn::ParseAuthenticatorData(assertion->authenticator_data))
      FUZZ_CHECK(parsed->rp_id_hash.size() == 32, "the RP id hash is a SHA-256");
    (void)webauthn::CheckClientData(assertion->client_data_json, webauthn::kTypeGet, "challenge",
                                    site.origin);
  }
  return 0;
}
