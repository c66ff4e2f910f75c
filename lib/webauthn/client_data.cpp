/*
 * Compares the browser's client data with what the server expects. Size and shape are settled
 * first, then type, challenge and origin, and last the optional crossOrigin flag. The error code
 * thus tells unreadable data from readable data meant for something else.
 */
#include "webauthn/client_data.hpp"

#include <nlohmann/json.hpp>

#include <string>

#include "crypto/base64.hpp"

namespace webauthn {
namespace {

err::Result<void> Malformed(std::string why) {
  return err::Fail(err::Code::kInvalidArgument, "client data: " + why);
}
err::Result<void> Refuse(std::string why) {
  return err::Fail(err::Code::kPermissionDenied, "client data: " + why);
}

// The string member name, or nothing when it is absent or not a string.
const std::string* StringMember(const nlohmann::json& object, const char* name) {
  auto it = object.find(name);
  // The pointer reaches into object, so it is valid only while that document lives unchanged.
  return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

}  // namespace

err::Result<void> CheckClientData(std::string_view json, std::string_view type, std::string_view challenge,
                                  std::string_view origin) {
  if (json.size() > kMaxClientDataJson) return Malformed("larger than 8 KiB");
  // With exceptions off, bad JSON gives a discarded value, which the is_object test also turns
  // away.
  nlohmann::json data = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (!data.is_object()) return Malformed("not a JSON object");
  const std::string* got_type = StringMember(data, "type");
  const std::string* got_challenge = StringMember(data, "challenge");
  const std::string* got_origin = StringMember(data, "origin");
  if (got_type == nullptr || got_challenge == nullptr || got_origin == nullptr) {
    return Malformed("type, challenge or origin missing");
  }
  if (*got_type != type) return Refuse("type " + *got_type + ", not " + std::string(type));
  // The expected bytes are encoded rather than the received text decoded, so just one spelling of
  // the challenge matches.
  if (*got_challenge != crypto::EncodeBase64UrlNoPad(challenge)) return Refuse("not the challenge given");
  if (*got_origin != origin) return Refuse("origin " + got_origin->substr(0, 200) + " is not this site");
  auto cross_origin = data.find("crossOrigin");
  // Reading a bool out of another JSON type throws, so the type is tested first.
  if (cross_origin != data.end() && cross_origin->is_boolean() && cross_origin->get<bool>()) {
    return Refuse("made inside another site's frame");
  }
  return err::Ok();
}

}  // namespace webauthn
