/*
 * Reads the browser's JSON answers into owned byte strings, bounding each size on the way. Both
 * parsers go through ReadCommon for the outer object and then take their own members from the
 * response object it hands over. The first bad member ends the parse with an invalid argument, so
 * a caller gets a whole answer or none. Nothing is verified here beyond form; the decoded client
 * data, authenticator data and signature still have to pass the ceremony checks.
 */
#include "webauthn/response_json.hpp"

#include <nlohmann/json.hpp>

#include "crypto/base64.hpp"
#include "webauthn/attestation_object.hpp"
#include "webauthn/client_data.hpp"

namespace webauthn {
namespace {

using nlohmann::json;

// Returning the bare unexpected lets one helper serve functions with different Result types.
std::unexpected<err::Error> Malformed(std::string why) {
  return err::Fail(err::Code::kInvalidArgument, "passkey response: " + why);
}

// The response's members are objects; a member missing is the same as one of the wrong type.
const json* Member(const json& object, const char* name) {
  // The pointer returned belongs to object and must not outlive it.
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// A base64url member decoded, at most limit bytes once decoded.
err::Result<std::string> BytesMember(const json& object, const char* name, size_t limit) {
  const json* value = Member(object, name);
  if (value == nullptr || !value->is_string()) return Malformed(std::string(name) + " missing");
  auto bytes = crypto::DecodeBase64UrlNoPad(value->get_ref<const std::string&>());
  if (!bytes) return Malformed(std::string(name) + ": " + bytes.error().text());
  // The limit is inclusive and counts decoded bytes; an empty value passes, so a caller that needs
  // content checks for it.
  if (bytes->size() > limit) return Malformed(std::string(name) + " too long");
  return bytes;
}

// The parts both answers share: past the type, the raw id and the response object.
struct Common {
  // Both members own their data, because the parsed root they come from is gone once ReadCommon
  // returns.
  std::string credential_id;
  json response;
};

err::Result<Common> ReadCommon(std::string_view text) {
  // Tested before parsing, so the parser's work and memory are bounded.
  if (text.size() > kMaxResponseJson) return Malformed("larger than 48 KiB");
  json root = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!root.is_object()) return Malformed("not a JSON object");
  const json* type = Member(root, "type");
  // Comparing the JSON value itself covers the wrong type too: a number or null is simply unequal
  // to the string.
  if (type == nullptr || *type != "public-key") return Malformed("type is not public-key");
  auto id = BytesMember(root, "rawId", 1023);
  if (!id) return err::Fail(id.error());
  if (id->empty()) return Malformed("rawId empty");
  // On a non-const object the index operator inserts null for an absent key, so one is_object test
  // covers both absent and mistyped. Non-const access is also what allows the move below.
  json* response = &root["response"];
  if (!response->is_object()) return Malformed("response missing");
  return Common{.credential_id = *std::move(id), .response = std::move(*response)};
}

// The transports as a list a column holds: known words only, comma-separated.
err::Result<std::string> Transports(const json& response) {
  const json* list = Member(response, "transports");
  if (list == nullptr) return std::string();
  // An explicit null is refused here, unlike an absent member, which gives the empty list.
  if (!list->is_array() || list->size() > 8) return Malformed("transports is not a short list");
  std::string out;
  for (const json& t : *list) {
    if (!t.is_string()) return Malformed("transports holds a non-string");
    const std::string& word = t.get_ref<const std::string&>();
    // The test is one of shape: 1 to 16 lowercase letters or hyphens. It keeps commas out of the
    // words, so the joined text splits back cleanly; usb, NFC and internal become "usb,internal".
    if (word.empty() || word.size() > 16 ||
        word.find_first_not_of("abcdefghijklmnopqrstuvwxyz-") != word.npos)
      continue;  // a transport this site does not know is left out, as WebAuthn says
    out += (out.empty() ? "" : ",") + word;
  }
  return out;
}

}  // namespace

err::Result<RegistrationResponse> ParseRegistrationResponse(std::string_view json_text) {
  auto common = ReadCommon(json_text);
  if (!common) return err::Fail(common.error());
  // Refers into common, which therefore has to stay alive to the end; moving credential_id out
  // later leaves this member untouched.
  const json& response = common->response;
  auto client_data = BytesMember(response, "clientDataJSON", kMaxClientDataJson);
  if (!client_data) return err::Fail(client_data.error());
  auto attestation = BytesMember(response, "attestationObject", kMaxAttestationObject);
  if (!attestation) return err::Fail(attestation.error());
  auto transports = Transports(response);
  if (!transports) return err::Fail(transports.error());
  return RegistrationResponse{.credential_id = std::move(common->credential_id),
                              .client_data_json = *std::move(client_data),
                              .attestation_object = *std::move(attestation),
                              .transports = *std::move(transports)};
}

// Follows the same order as ParseRegistrationResponse, but the signed parts differ and the user
// handle is optional.
err::Result<AuthenticationResponse> ParseAuthenticationResponse(std::string_view json_text) {
  auto common = ReadCommon(json_text);
  if (!common) return err::Fail(common.error());
  const json& response = common->response;
  auto client_data = BytesMember(response, "clientDataJSON", kMaxClientDataJson);
  if (!client_data) return err::Fail(client_data.error());
  // Authenticator data of an assertion: 37 bytes and its extensions.
  auto authenticator_data = BytesMember(response, "authenticatorData", 4096);
  if (!authenticator_data) return err::Fail(authenticator_data.error());
  auto signature = BytesMember(response, "signature", 1024);  // an RSA-4096 signature is 512
  if (!signature) return err::Fail(signature.error());
  AuthenticationResponse out{.credential_id = std::move(common->credential_id),
                             .client_data_json = *std::move(client_data),
                             .authenticator_data = *std::move(authenticator_data),
                             .signature = *std::move(signature)};
  // Null is treated as absent and leaves user_handle unset. A value that is present but malformed
  // fails the whole parse instead of being dropped.
  if (const json* handle = Member(response, "userHandle"); handle != nullptr && !handle->is_null()) {
    auto bytes = BytesMember(response, "userHandle", 64);
    if (!bytes) return err::Fail(bytes.error());
    out.user_handle = *std::move(bytes);
  }
  return out;
}

// Applies the size and object tests itself, since it may be given client data that CheckClientData
// has not seen. Type and origin are not looked at, so the result serves to look up a challenge,
// not to accept one. A 32-byte challenge arrives as 43 base64url characters; more than 64 decoded
// bytes is refused.
err::Result<std::string> ClientDataChallenge(std::string_view client_data_json) {
  if (client_data_json.size() > kMaxClientDataJson) return Malformed("client data larger than 8 KiB");
  const json data = json::parse(client_data_json, nullptr, /*allow_exceptions=*/false);
  if (!data.is_object()) return Malformed("client data is not a JSON object");
  auto challenge = BytesMember(data, "challenge", 64);
  if (!challenge) return err::Fail(challenge.error());
  return challenge;
}

}  // namespace webauthn
