// The options each ceremony starts from: a fresh challenge, kept for one use,
// and what the browser needs to know of the site and the account.
#include <chrono>
#include <string>

#include "crypto/base64.hpp"
#include "crypto/random.hpp"
#include "log/log.hpp"
#include "web/passkeys/account_checks.hpp"
#include "web/passkeys/json_answer.hpp"
#include "web/passkeys/passkeys.hpp"

namespace web {

namespace {

using nlohmann::json;

// 32 bytes become 43 characters once written as unpadded base64url.
constexpr size_t kChallengeBytes = 32;
constexpr size_t kUserHandleBytes = 32;
constexpr std::string_view kSiteName = "Player Hub";

// WebAuthn's JSON forms carry binary values as base64url without padding.
std::string Base64Url(std::string_view bytes) { return crypto::EncodeBase64UrlNoPad(bytes); }

// Derived from the stored challenge's life, so that the browser's time limit and the store's
// cannot drift apart; a life of five minutes would give 300000.
std::int64_t TimeoutMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(store::kChallengeLife).count();
}

// A fresh challenge, kept for the use; nullopt when the visitor was answered
// instead (the address holds too many, or the database failed).
store::Awaitable<std::optional<std::string>> IssueChallenge(const PasskeyNeeds& needs,
                                                            http::ResponseWriter& w, const http::Request& r,
                                                            store::ChallengeUse use, std::int32_t account) {
  auto challenge = crypto::RandomBytes(kChallengeBytes);
  if (!challenge) {
    logging::Print(challenge.error().text());
    AnswerJsonError(w, 500, "Internal Server Error");
    co_return std::nullopt;
  }
  // Raised before the store is asked, so the flag is already up by the time there can be a
  // challenge to clean away.
  needs.issued_challenges = true;
  const std::string client = ClientOf(needs.throttling, r);
  // Three results: an error when the database failed, false when this client holds too many
  // challenges, true when the challenge was kept.
  auto issued = co_await needs.challenges.Issue(*challenge, use, account, client);
  if (!issued) {
    AnswerJsonDatabaseUnavailable(w);  // logged by the store
    co_return std::nullopt;
  }
  if (!*issued) {
    // A full challenge life is the longest wait needed: by then the challenges held now have
    // expired.
    SetRetryAfter(w, store::kChallengeLife);
    AnswerJsonError(w, 429,
                    "Too many passkey requests from your address. " + TryAgainIn(store::kChallengeLife));
    co_return std::nullopt;
  }
  // Handed out only once the store has kept it, because passkeyregister takes it back from there
  // to check the browser's answer.
  co_return *std::move(challenge);
}

}  // namespace

// The order matters. Password and code must be right before anything is read or created for the
// account, and the challenge is issued last, so that a failure over the handle or the credentials
// leaves no unused challenge counting against the address.
store::Awaitable<void> passkeyregisteroptions(const PasskeyNeeds& needs, http::ResponseWriter& w,
                                              http::Request& r) {
  if (!needs.relying_party) co_return AnswerJsonError(w, 404, "Passkeys are not offered on this site.");
  if (r.method != "POST") co_return AnswerJsonError(w, 405, "Method Not Allowed");
  const Visitor visitor = co_await VisitorOrNobody(needs.visitors, w, r);  // the gate's, from the request
  const std::int32_t id = visitor.id;
  // Awaited into a local: g++ 12 miscompiles a co_await inside a condition.
  const bool right = co_await PasswordAndCodeRight(needs, w, r, id);
  if (!right) co_return;
  // Only a candidate, made afresh on each call: what the browser is sent is the handle UserHandle
  // returns.
  auto random_handle = crypto::RandomBytes(kUserHandleBytes);
  if (!random_handle) {
    logging::Print(random_handle.error().text());
    co_return AnswerJsonError(w, 500, "Internal Server Error");
  }
  auto handle = co_await needs.passkeys.UserHandle(id, *random_handle);
  if (!handle) co_return AnswerJsonDatabaseUnavailable(w);
  auto existing = co_await needs.passkeys.CredentialIds(id);
  if (!existing) co_return AnswerJsonDatabaseUnavailable(w);
  // A visitor without a loaded account gets an empty name rather than a failure.
  const std::string username = visitor.account ? visitor.account->Username : "";
  auto challenge = co_await IssueChallenge(needs, w, r, store::ChallengeUse::kRegister, id);
  if (!challenge) co_return;

  // Lets an authenticator that already holds one of the account's passkeys decline to make
  // another.
  json exclude = json::array();
  for (const std::string& credential : *existing)
    exclude.push_back({{"type", "public-key"}, {"id", Base64Url(credential)}});
  // Listed in order of preference, ES256 first. The enumerators' values go out as they are, so
  // they must stay the COSE algorithm numbers.
  json algorithms = json::array();
  for (webauthn::Algorithm alg :
       {webauthn::Algorithm::kEs256, webauthn::Algorithm::kEdDsa, webauthn::Algorithm::kRs256})
    algorithms.push_back({{"type", "public-key"}, {"alg", static_cast<int>(alg)}});
  // The passkey must be discoverable (residentKey) because passkeysigninoptions names no
  // credentials for the browser to look for. requireResidentKey says the same to browsers that
  // know only the older field.
  AnswerJson(
      w, {{"publicKey",
           {{"challenge", Base64Url(*challenge)},
            {"rp", {{"id", needs.relying_party->id}, {"name", kSiteName}}},
            {"user", {{"id", Base64Url(*handle)}, {"name", username}, {"displayName", username}}},
            {"pubKeyCredParams", algorithms},
            {"timeout", TimeoutMs()},
            {"excludeCredentials", exclude},
            {"authenticatorSelection",
             {{"residentKey", "required"}, {"requireResidentKey", true}, {"userVerification", "required"}}},
            {"attestation", "none"}}}});
}

// Asks for no password and needs no signed-in account, so the challenge is issued under account 0;
// the limit per address in IssueChallenge still applies.
store::Awaitable<void> passkeysigninoptions(const PasskeyNeeds& needs, http::ResponseWriter& w,
                                            http::Request& r) {
  if (!needs.relying_party) co_return AnswerJsonError(w, 404, "Passkeys are not offered on this site.");
  if (r.method != "POST") co_return AnswerJsonError(w, 405, "Method Not Allowed");
  auto challenge = co_await IssueChallenge(needs, w, r, store::ChallengeUse::kSignIn, 0);
  if (!challenge) co_return;
  // The empty allowCredentials leaves the choice to the browser, which offers the passkeys it
  // holds for rpId. User verification is required since the passkey stands in for the password and
  // the code.
  AnswerJson(w, {{"publicKey",
                  {{"challenge", Base64Url(*challenge)},
                   {"rpId", needs.relying_party->id},
                   {"timeout", TimeoutMs()},
                   {"allowCredentials", json::array()},
                   {"userVerification", "required"}}}});
}

}  // namespace web
