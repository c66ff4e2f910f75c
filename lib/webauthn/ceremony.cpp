/*
 * Decides whether a browser's answer proves possession of a passkey, at registration and at
 * sign-in. Both paths check the client data first, then decode the authenticator data and check
 * its RP id hash and flags, and only then turn to the key; the first failure ends the run. No
 * state is kept here: the caller supplies the challenge and the stored credential, and has to save
 * what comes back, the new credential or the new counter.
 */
#include "webauthn/ceremony.hpp"

#include <openssl/crypto.h>

#include "crypto/sha256.hpp"
#include "webauthn/attestation_object.hpp"
#include "webauthn/authenticator_data.hpp"
#include "webauthn/client_data.hpp"

namespace webauthn {
namespace {

err::Result<void> Refuse(std::string why) { return err::Fail(err::Code::kPermissionDenied, why); }

// CRYPTO_memcmp reads the same length from both sides, so the sizes must be compared first.
bool SameBytes(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The checks both ceremonies make of the authenticator data.
err::Result<void> CheckAuthenticatorData(const RelyingParty& rp, const AuthenticatorData& data) {
  if (!SameBytes(data.rp_id_hash, crypto::Sha256(rp.id))) return Refuse("made for another relying party id");
  if (!data.user_present) return Refuse("the user was not present");
  if (!data.user_verified) return Refuse("the user was not verified");
  return err::Ok();
}

}  // namespace

err::Result<NewCredential> VerifyRegistration(const RelyingParty& rp, std::string_view challenge,
                                              const Registration& registration) {
  if (auto ok = CheckClientData(registration.client_data_json, kTypeCreate, challenge, rp.origin); !ok) {
    return err::Fail(ok.error());
  }
  auto object = ParseAttestationObject(registration.attestation_object);
  if (!object) return err::Fail(object.error());
  auto data = ParseAuthenticatorData(object->authenticator_data);
  if (!data) return err::Fail(data.error());
  if (auto ok = CheckAuthenticatorData(rp, *data); !ok) return err::Fail(ok.error());
  // Needed before the dereferences below: the credential is an optional part of the authenticator
  // data.
  if (!data->credential)
    return err::Fail(err::Code::kInvalidArgument, "no credential in the authenticator data");
  if (data->credential->credential_id != registration.credential_id) {
    return err::Fail(err::Code::kInvalidArgument, "the credential id is not the one attested");
  }
  // Decoding here refuses an unusable key at registration instead of at the first sign-in. The raw
  // COSE bytes are what gets returned, and VerifyAssertion decodes them again.
  auto key = PublicKey::FromCose(data->credential->public_key_cose);
  if (!key) return err::Fail(key.error());
  return NewCredential{.credential_id = data->credential->credential_id,
                       .public_key_cose = data->credential->public_key_cose,
                       .algorithm = key->algorithm(),
                       .sign_count = data->sign_count};
}

bool SignCountWentBack(uint32_t stored, uint32_t presented) {
  // An equal count is also a step back: stored 5 and presented 5 gives true, presented 6 gives
  // false.
  return stored != 0 && presented != 0 && presented <= stored;
}

err::Result<uint32_t> VerifyAssertion(const RelyingParty& rp, std::string_view challenge,
                                      const Assertion& assertion, const StoredCredential& stored) {
  if (auto ok = CheckClientData(assertion.client_data_json, kTypeGet, challenge, rp.origin); !ok) {
    return err::Fail(ok.error());
  }
  auto data = ParseAuthenticatorData(assertion.authenticator_data);
  if (!data) return err::Fail(data.error());
  if (auto ok = CheckAuthenticatorData(rp, *data); !ok) return err::Fail(ok.error());
  auto key = PublicKey::FromCose(stored.public_key_cose);
  // This key comes from the site's own records, so a failure is an internal error, not the
  // client's bad argument.
  if (!key) return err::Fail(err::Code::kInternal, "stored key: " + key.error().text());
  // The signature covers the authenticator data followed by the raw hash, so both inputs must be
  // the bytes as received; re-serialised JSON would hash differently.
  std::string signed_data =
      std::string(assertion.authenticator_data) + crypto::Sha256(assertion.client_data_json);
  if (!key->Verifies(signed_data, assertion.signature))
    return err::Fail(err::Code::kPermissionDenied, "bad signature");
  // Left until after the signature check, since the count is unproven before it.
  if (SignCountWentBack(stored.sign_count, data->sign_count)) return err::Fail(ErrSignCountWentBack);
  return data->sign_count;
}

}  // namespace webauthn
