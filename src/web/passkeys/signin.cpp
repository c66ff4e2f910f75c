// Signing in with a passkey: the browser's answer to the request options,
// checked against the stored key of the credential it names, signs the
// browser in as a right password (and code) would. The login's limits apply:
// a refusal is decided before anything is checked, and every failure counts
// against the client as a wrong password does.
#include <nlohmann/json.hpp>

#include <string>

#include "log/log.hpp"
#include "pg/errors.hpp"
#include "web/pages/account_locked.hpp"
#include "web/passkeys/json_answer.hpp"
#include "web/passkeys/passkeys.hpp"
#include "web/signin/complete_sign_in.hpp"
#include "web/signin/login_limits.hpp"
#include "webauthn/response_json.hpp"

namespace web {

namespace {

constexpr std::string_view kUnreadable = "That passkey answer could not be read. Try again.";
constexpr std::string_view kNotSignedIn =
    "That passkey could not sign you in. Try again, or use your password.";

// A failed attempt: counted against the client (and the account's name, when
// the credential named one) and answered 403.
store::Awaitable<void> Refuse(const PasskeyNeeds& needs, http::ResponseWriter& w, http::Request& r,
                              std::string_view username, std::string_view client, std::string_view message) {
  co_await CountFailedLogin(needs.throttling, needs.security, r, username, client);
  AnswerJsonError(w, 403, message);
}

}  // namespace

store::Awaitable<void> passkeysignin(const PasskeyNeeds& needs, http::ResponseWriter& w, http::Request& r) {
  if (!needs.relying_party) co_return AnswerJsonError(w, 404, "Passkeys are not offered on this site.");
  if (r.method != "POST") co_return AnswerJsonError(w, 405, "Method Not Allowed");
  auto body = r.ReadBody(webauthn::kMaxResponseJson);
  if (!body) co_return AnswerJsonError(w, 413, "That passkey answer is too large.");
  auto response = webauthn::ParseAuthenticationResponse(*body);
  if (!response) co_return AnswerJsonError(w, 400, kUnreadable);
  auto challenge = webauthn::ClientDataChallenge(response->client_data_json);
  if (!challenge) co_return AnswerJsonError(w, 400, kUnreadable);

  // The credential's account names the attempt for the limits, as the typed
  // name does a password's; an unknown credential counts under no name.
  auto passkey = co_await needs.passkeys.Find(response->credential_id);
  if (!passkey && passkey.error() != pg::ErrNoRows) co_return AnswerJsonDatabaseUnavailable(w);
  const std::string username = passkey ? passkey->username : "";
  const std::string client = ClientOf(needs.throttling, r);
  auto refusal = co_await CheckLoginLimits(needs.throttling, w, r, username, client);
  if (!refusal) co_return AnswerJsonDatabaseUnavailable(w);
  if (*refusal) co_return AnswerJsonError(w, 429, TooManyAttempts((*refusal)->wait));

  auto taken = co_await needs.challenges.Take(*challenge, store::ChallengeUse::kSignIn);
  if (!taken && taken.error() != store::ErrNoRecord) co_return AnswerJsonDatabaseUnavailable(w);
  if (!taken)
    co_return co_await Refuse(needs, w, r, username, client,
                              "That sign-in request has expired or was used already. Try again.");
  if (!passkey) co_return co_await Refuse(needs, w, r, username, client, "That passkey is not known here.");
  // The authenticator says whose passkey it holds; it must be the account's.
  if (!response->user_handle || *response->user_handle != passkey->user_handle) {
    logging::Print("Passkey " + std::to_string(passkey->id) + " of account " +
                   std::to_string(passkey->account) + " refused: the user handle is not the account's");
    co_return co_await Refuse(needs, w, r, username, client, kNotSignedIn);
  }
  auto count = webauthn::VerifyAssertion(*needs.relying_party, *challenge,
                                         {.client_data_json = response->client_data_json,
                                          .authenticator_data = response->authenticator_data,
                                          .signature = response->signature},
                                         {.public_key_cose = passkey->public_key,
                                          .sign_count = static_cast<std::uint32_t>(passkey->sign_count)});
  if (!count) {
    const std::string which =
        "passkey " + std::to_string(passkey->id) + " of account " + std::to_string(passkey->account);
    if (count.error() == webauthn::ErrSignCountWentBack)
      logging::Print(which + ": sign count went back (a cloned authenticator?)");
    else
      logging::Print("Sign-in with " + which + " refused: " + count.error().text());
    co_return co_await Refuse(needs, w, r, username, client, kNotSignedIn);
  }
  // Two sign-ins with one count at once: only the first moves it.
  auto used = co_await needs.passkeys.RecordUse(passkey->id, passkey->sign_count, *count);
  if (!used && used.error() == store::ErrNoRecord)
    co_return co_await Refuse(needs, w, r, username, client, kNotSignedIn);
  if (!used) co_return AnswerJsonDatabaseUnavailable(w);

  // A passkey is both factors: a sign-in waiting for its code is over.
  if (PendingSignIn(needs.second_factor, r)) ClearPendingSignIn(needs.second_factor, w, r);
  const store::SignedInAccount account{.ID = passkey->account, .Generation = passkey->generation};
  auto signed_in = co_await CompleteSignIn(needs.throttling, needs.security, needs.visitors, w, r, username,
                                           client, account);
  if (!signed_in && signed_in.error() == store::ErrAccountLocked)
    co_return AnswerJsonError(w, 403, kAccountLocked);
  if (!signed_in) co_return AnswerJsonDatabaseUnavailable(w);  // logged by the store
  AnswerJson(w, {{"location", "/account"}});
}

}  // namespace web
