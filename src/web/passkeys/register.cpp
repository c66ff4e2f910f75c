// Adding a passkey: the browser's answer to the creation options, checked
// against the challenge they carried (issued to this account once its
// password, and code, were right) and stored under the name the player chose.
#include <nlohmann/json.hpp>

#include <string>

#include "log/log.hpp"
#include "text/escape.hpp"
#include "web/passkeys/json_answer.hpp"
#include "web/passkeys/passkey_name.hpp"
#include "web/passkeys/passkeys.hpp"
#include "webauthn/response_json.hpp"

namespace web {

namespace {

using nlohmann::json;

// The body: the name and the credential, with room for the name beside the largest answer.
constexpr size_t kMaxBody = webauthn::kMaxResponseJson + 1024;

constexpr std::string_view kUnreadable = "That passkey answer could not be read. Try adding it again.";
constexpr std::string_view kChallengeGone =
    "That request to add a passkey has expired or was used already. Try adding it again.";

}  // namespace

store::Awaitable<void> passkeyregister(const PasskeyNeeds& needs, http::ResponseWriter& w, http::Request& r) {
  if (!needs.relying_party) co_return AnswerJsonError(w, 404, "Passkeys are not offered on this site.");
  if (r.method != "POST") co_return AnswerJsonError(w, 405, "Method Not Allowed");
  const std::int32_t id = co_await authenticated_user(needs.visitors, w, r);  // the gate's
  auto body = r.ReadBody(kMaxBody);
  if (!body) co_return AnswerJsonError(w, 413, "That passkey answer is too large.");
  const json request = json::parse(*body, nullptr, /*allow_exceptions=*/false);
  if (!request.is_object() || !request.contains("credential")) co_return AnswerJsonError(w, 400, kUnreadable);
  const auto name_field = request.find("name");
  const auto name = name_field != request.end() && name_field->is_string()
                        ? PasskeyName(name_field->get_ref<const std::string&>())
                        : std::nullopt;
  if (!name) co_return AnswerJsonError(w, 400, kBadPasskeyName);
  auto response = webauthn::ParseRegistrationResponse(request.find("credential")->dump());
  if (!response) co_return AnswerJsonError(w, 400, kUnreadable);
  auto challenge = webauthn::ClientDataChallenge(response->client_data_json);
  if (!challenge) co_return AnswerJsonError(w, 400, kUnreadable);

  auto issued_to = co_await needs.challenges.Take(*challenge, store::ChallengeUse::kRegister);
  if (!issued_to && issued_to.error() != store::ErrNoRecord) co_return AnswerJsonDatabaseUnavailable(w);
  if (!issued_to || *issued_to != id) co_return AnswerJsonError(w, 403, kChallengeGone);
  auto verified = webauthn::VerifyRegistration(*needs.relying_party, *challenge,
                                               {.credential_id = response->credential_id,
                                                .client_data_json = response->client_data_json,
                                                .attestation_object = response->attestation_object});
  if (!verified) {
    logging::Print("Passkey for account " + std::to_string(id) + " refused: " + verified.error().text());
    co_return AnswerJsonError(w, verified.error().code() == err::Code::kPermissionDenied ? 403 : 400,
                              "That passkey could not be added: " + verified.error().text() + ".");
  }
  // A local, not a braced temporary: g++ 12 miscompiles those across a co_await.
  const store::NewPasskey passkey{.credential_id = verified->credential_id,
                                  .public_key = verified->public_key_cose,
                                  .sign_count = verified->sign_count,
                                  .transports = response->transports,
                                  .name = *name};
  auto added = co_await needs.passkeys.Add(id, passkey);
  if (!added && added.error().code() == err::Code::kAlreadyExists)
    co_return AnswerJsonError(w, 409, "That passkey is added already.");
  if (!added) co_return AnswerJsonDatabaseUnavailable(w);  // logged by the store
  co_await NoteSecurityEvent(needs.security, r, id, store::SecurityEventKind::kPasskeyAdded,
                             text::QuotedPlain(*name));
  AnswerJson(w, {{"id", *added}});
}

}  // namespace web
