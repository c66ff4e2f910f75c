#pragma once
// Passkeys: adding them to an account (its password, and its code when
// two-factor sign-in is on, given once per passkey), signing in with one
// instead of a password (which satisfies two-factor sign-in too), renaming
// and removing them. JSON routes for the pages' script (static/passkeys.js):
// each answers a JSON object, a refusal {"error": "..."} with its status.
#include <atomic>
#include <optional>

#include "http/request.hpp"
#include "http/response.hpp"
#include "store/accounts.hpp"
#include "store/awaitable.hpp"
#include "store/passkey_challenges.hpp"
#include "store/passkeys.hpp"
#include "web/account/security_notices.hpp"
#include "web/limits/throttling.hpp"
#include "web/signin/visitor.hpp"
#include "web/two_factor/second_factor.hpp"
#include "webauthn/ceremony.hpp"

namespace web {

struct PasskeyNeeds {
  // The site passkeys are bound to; none while they are not offered (the
  // ceremonies' four routes then answer 404; renaming and removing go on).
  const std::optional<webauthn::RelyingParty>& relying_party;
  const Visitors& visitors;
  store::Usermodel users;
  store::Passkeys passkeys;
  store::PasskeyChallenges challenges;
  // Set once this instance has issued a challenge: from then on its
  // housekeeping deletes the expired ones.
  std::atomic<bool>& issued_challenges;
  const Throttling& throttling;       // the sign-in limits, the password check
  const SecondFactor& second_factor;  // the code asked before adding one
  const SecurityNotices& security;    // adding and removing are security events
};

// Gated. Form fields current_password and, with two-factor sign-in on, code:
// the creation options (PublicKeyCredentialCreationOptionsJSON) under "publicKey".
store::Awaitable<void> passkeyregisteroptions(const PasskeyNeeds& needs, http::ResponseWriter& w,
                                              http::Request& r);
// Gated. JSON {"name": "...", "credential": RegistrationResponseJSON}: {"id": N}.
store::Awaitable<void> passkeyregister(const PasskeyNeeds& needs, http::ResponseWriter& w, http::Request& r);
// The request options (PublicKeyCredentialRequestOptionsJSON) under "publicKey".
store::Awaitable<void> passkeysigninoptions(const PasskeyNeeds& needs, http::ResponseWriter& w,
                                            http::Request& r);
// JSON AuthenticationResponseJSON: signs the browser in, {"location": "/account"}.
store::Awaitable<void> passkeysignin(const PasskeyNeeds& needs, http::ResponseWriter& w, http::Request& r);
// Gated. Form fields id and current_password.
store::Awaitable<void> passkeyremove(const PasskeyNeeds& needs, http::ResponseWriter& w, http::Request& r);
// Gated. Form fields id and name.
store::Awaitable<void> passkeyrename(const PasskeyNeeds& needs, http::ResponseWriter& w, http::Request& r);

}  // namespace web
