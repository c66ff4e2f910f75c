/*
 * Wraps session values into a signed cookie value and unwraps them again. Both directions compute
 * the tag with the same helper over the cookie name and the signed part, so a value presented
 * under another name or key does not match. Decoding parses the timestamp and the payload only
 * after the tag has matched, so neither parser runs on a value with a wrong tag.
 */
#include "session/signed_value.hpp"

#include "crypto/base64.hpp"
#include "crypto/hmac.hpp"
#include "session/values_codec.hpp"
#include "text/number.hpp"

namespace session {
namespace {

err::Error Prefixed(std::string_view text) {
  return err::Error(err::Code::kInvalidArgument, std::string(kErrorPrefix) + std::string(text));
}

err::Error TooLong(size_t length) { return Prefixed("the value is too long: " + std::to_string(length)); }

err::Error Base64Failed(const err::Error& cause) {
  return Prefixed("base64 decode failed - caused by: " + cause.text());
}

std::string Tag(std::string_view key, std::string_view name, std::string_view signed_part) {
  std::string message;
  message.reserve(name.size() + 1 + signed_part.size());
  message += name;
  message += '|';
  message += signed_part;
  return crypto::HmacSha256(key, message);
}

}  // namespace

err::Result<std::string> EncodeSignedValue(std::string_view key, std::string_view name, const Values& values,
                                           int64_t now) {
  std::string signed_part = std::to_string(now) + "|" + crypto::EncodeBase64Url(SerializeValues(values));
  std::string value = crypto::EncodeBase64Url(signed_part + "|" + Tag(key, name, signed_part));
  // The limit applies to the encoded text: 4096 base64 characters carry 3072 bytes, and the
  // payload inside them is already base64 itself.
  if (value.size() > kMaxCookieValueLength) return err::Fail(TooLong(value.size()));
  return value;
}

err::Result<Values> DecodeSignedValue(std::string_view key, std::string_view name, std::string_view value,
                                      int max_age, int64_t now) {
  if (value.size() > kMaxCookieValueLength) return err::Fail(TooLong(value.size()));
  auto raw = crypto::DecodeBase64Url(value);
  if (!raw) return err::Fail(Base64Failed(raw.error()));

  // T, the encoded values, and the tag (which may itself hold "|").
  std::string_view b(*raw);
  size_t first = b.find('|');
  if (first == std::string_view::npos) return err::Fail(ErrValueNotValid);
  // The number and the base64 text hold no '|', so in a value from EncodeSignedValue the first two
  // are the field borders.
  size_t second = b.find('|', first + 1);
  if (second == std::string_view::npos) return err::Fail(ErrValueNotValid);
  std::string_view signed_part = b.substr(0, second);
  std::string_view mac = b.substr(second + 1);
  // A constant-time compare does not reveal through its duration how many leading bytes matched.
  if (!crypto::ConstantTimeEqual(Tag(key, name, signed_part), mac)) return err::Fail(ErrValueNotValid);

  auto timestamp = text::ParseInt64(b.substr(0, first));
  if (!timestamp) return err::Fail(ErrInvalidTimestamp);
  // With max_age 100 at time 1000, a value written at 900 still passes and one written at 899 is
  // expired.
  if (max_age > 0 && *timestamp < now - max_age) return err::Fail(ErrExpiredTimestamp);

  auto payload = crypto::DecodeBase64Url(b.substr(first + 1, second - first - 1));
  if (!payload) return err::Fail(Base64Failed(payload.error()));
  auto values = DeserializeValues(*payload);
  if (!values) {
    return err::Fail(Prefixed("error - caused by: " + std::string(kErrorPrefix) +
                              "error - caused by: " + values.error().text()));
  }
  return std::move(*values);
}

}  // namespace session
