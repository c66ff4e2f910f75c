// The browser's JSON forms of both answers: every binary member decoded, and
// whatever is missing, mistyped, badly encoded or too large refused.
#include "webauthn/response_json.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "crypto/base64.hpp"

namespace webauthn {
namespace {

using nlohmann::json;
using namespace std::string_literals;

// Takes a view, so binary inputs are written as "..."s literals that carry their length; from a
// plain char pointer, "\x00handle" would be encoded as an empty string.
std::string B64(std::string_view bytes) { return crypto::EncodeBase64UrlNoPad(bytes); }

// A well-formed registration. The challenge "AAEC" stands for the bytes 0, 1 and 2, and the last
// transport is one the parser is expected to drop.
json Registration() {
  return {{"id", B64("\x01id"s)},
          {"rawId", B64("\x01id"s)},
          {"type", "public-key"},
          {"response",
           {{"clientDataJSON", B64(R"({"challenge":"AAEC"})")},
            {"attestationObject", B64("\xa0"s)},
            {"transports", {"internal", "hybrid", "Not A Word"}}}}};
}

// A well-formed answer that the refusal cases spoil one member at a time. It has no "id", so
// accepting it also shows that "rawId" is enough.
json Authentication() {
  return {{"rawId", B64("\x00\xffid"s)},
          {"type", "public-key"},
          {"response",
           {{"clientDataJSON", B64("{}")},
            {"authenticatorData", B64("data")},
            {"signature", B64("\x30\x45sig"s)},
            {"userHandle", B64("\x00handle"s)}}}};
}

TEST(ResponseJson, ReadsBothAnswersByteForByte) {
  auto registration = ParseRegistrationResponse(Registration().dump());
  ASSERT_TRUE(registration) << registration.error().text();
  EXPECT_EQ(registration->credential_id, "\x01id"s);
  EXPECT_EQ(registration->client_data_json, R"({"challenge":"AAEC"})");
  EXPECT_EQ(registration->attestation_object, "\xa0"s);
  EXPECT_EQ(registration->transports, "internal,hybrid") << "an unknown transport is left out";
  EXPECT_EQ(ClientDataChallenge(registration->client_data_json).value_or(""), "\x00\x01\x02"s);

  auto assertion = ParseAuthenticationResponse(Authentication().dump());
  ASSERT_TRUE(assertion) << assertion.error().text();
  EXPECT_EQ(assertion->credential_id, "\x00\xffid"s);
  EXPECT_EQ(assertion->authenticator_data, "data");
  EXPECT_EQ(assertion->signature, "\x30\x45sig"s);
  EXPECT_EQ(assertion->user_handle, "\x00handle"s);
  // A null handle must come back as no handle at all, not as an empty one.
  json without_handle = Authentication();
  without_handle["response"]["userHandle"] = nullptr;
  EXPECT_EQ(ParseAuthenticationResponse(without_handle.dump()).value().user_handle, std::nullopt);
}

TEST(ResponseJson, RefusesWhatIsMalformed) {
  struct Case {
    const char* what;
    std::string text;
  };
  // Takes base by value, so each case starts from an unspoiled answer. Giving nullptr stores a
  // JSON null and leaves the member in place.
  auto with = [](json base, const json::json_pointer& at, json value) {
    base[at] = std::move(value);
    return base.dump();
  };
  // Blanks after a JSON value are legal, so only the size limit can refuse the valid answer padded
  // with them.
  const std::string big(kMaxResponseJson, ' ');
  // The length cases sit one byte past WebAuthn's limits: 1024 bytes for a credential id of at
  // most 1023, and 65 for a user handle of at most 64. "aWQ=" would decode to "id" if padding were
  // allowed.
  const Case cases[] = {
      {"not JSON", "{\"type\":"},
      {"not an object", "[]"},
      {"too large", Authentication().dump() + big},
      {"another type", with(Authentication(), "/type"_json_pointer, "password")},
      {"no raw id", with(Authentication(), "/rawId"_json_pointer, nullptr)},
      {"an empty raw id", with(Authentication(), "/rawId"_json_pointer, "")},
      {"padded base64", with(Authentication(), "/rawId"_json_pointer, "aWQ=")},
      {"standard base64", with(Authentication(), "/response/signature"_json_pointer, "a+/b")},
      {"a raw id too long", with(Authentication(), "/rawId"_json_pointer, B64(std::string(1024, 'x')))},
      {"a number for bytes", with(Authentication(), "/response/authenticatorData"_json_pointer, 5)},
      {"no response", with(Authentication(), "/response"_json_pointer, "x")},
      {"no signature", with(Authentication(), "/response/signature"_json_pointer, nullptr)},
      {"a user handle too long",
       with(Authentication(), "/response/userHandle"_json_pointer, B64(std::string(65, 'h')))},
  };
  for (const Case& c : cases) {
    auto parsed = ParseAuthenticationResponse(c.text);
    ASSERT_FALSE(parsed) << c.what;
    EXPECT_EQ(parsed.error().code(), err::Code::kInvalidArgument) << c.what;
  }
  // A bare string in place of the transport list is an error, while an unknown word inside the
  // list is only skipped.
  EXPECT_FALSE(ParseRegistrationResponse(with(Registration(), "/response/transports"_json_pointer, "usb")));
  EXPECT_FALSE(
      ParseRegistrationResponse(with(Registration(), "/response/attestationObject"_json_pointer, nullptr)));
  EXPECT_FALSE(ClientDataChallenge("{\"challenge\":5}"));
  EXPECT_FALSE(ClientDataChallenge("[]"));
}

}  // namespace
}  // namespace webauthn
