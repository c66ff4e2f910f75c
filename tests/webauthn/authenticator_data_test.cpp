/*
 * Parses authenticator data built by a software authenticator and compares the fields with what
 * went in. The flags given to the builder decide what must follow the fixed part: an attested
 * credential, an extensions map or nothing. The refusal tests start from such data and cut it,
 * lengthen it or rebuild its credential id, since the parser has to account for the input to its
 * last byte.
 */
#include "webauthn/authenticator_data.hpp"

#include <gtest/gtest.h>

#include "crypto/sha256.hpp"
#include "support/soft_authenticator.hpp"

namespace webauthn {
namespace {

using namespace testsupport;

// The count has four different bytes, so reading it in the wrong byte order gives another number.
// The key is the last part here and its encoding differs by algorithm, so the parser has to find
// its end from the CBOR itself.
TEST(AuthenticatorData, ReadsFlagsCountAndTheAttestedCredential) {
  for (Algorithm algorithm : {Algorithm::kEs256, Algorithm::kEdDsa, Algorithm::kRs256}) {
    SoftAuthenticator authenticator(algorithm);
    auto data = ParseAuthenticatorData(authenticator.AuthenticatorData(
        "game.example", kUserPresent | kUserVerified | kAttested, 0x01020304));
    ASSERT_TRUE(data) << data.error().text();
    EXPECT_EQ(data->rp_id_hash, crypto::Sha256("game.example"));
    EXPECT_TRUE(data->user_present);
    EXPECT_TRUE(data->user_verified);
    EXPECT_EQ(data->sign_count, 0x01020304u);
    ASSERT_TRUE(data->credential);
    EXPECT_EQ(data->credential->credential_id, authenticator.credential_id());
    EXPECT_EQ(data->credential->public_key_cose, authenticator.CosePublicKey());
  }
}

// Without kAttested the credential stays empty and parsing still succeeds, so callers that need
// one must check for it.
TEST(AuthenticatorData, AnAssertionsDataHasNoCredential) {
  SoftAuthenticator authenticator;
  auto data = ParseAuthenticatorData(authenticator.AuthenticatorData("game.example", kUserPresent, 7));
  ASSERT_TRUE(data) << data.error().text();
  EXPECT_TRUE(data->user_present);
  EXPECT_FALSE(data->user_verified);
  EXPECT_EQ(data->sign_count, 7u);
  EXPECT_FALSE(data->credential);
}

TEST(AuthenticatorData, ReadsPastExtensions) {
  SoftAuthenticator authenticator;
  // The small map stands in for the extensions. The parser has to step over it, or its bytes would
  // count as trailing input and be refused.
  std::string bytes = authenticator.AuthenticatorData("game.example", kUserPresent | kExtensions, 1) +
                      EncodeCoseMap({{1, 1}});
  auto data = ParseAuthenticatorData(bytes);
  ASSERT_TRUE(data) << data.error().text();
  EXPECT_EQ(data->sign_count, 1u);
}

TEST(AuthenticatorData, RefusesEveryTruncationAndTrailingBytes) {
  SoftAuthenticator authenticator;
  std::string whole =
      authenticator.AuthenticatorData("game.example", kUserPresent | kUserVerified | kAttested, 1);
  // Tries each shorter length from 0 up to one byte less than the whole, so a cut inside any field
  // is covered.
  for (size_t size = 0; size < whole.size(); ++size) {
    EXPECT_FALSE(ParseAuthenticatorData(whole.substr(0, size))) << "cut to " << size << " bytes";
  }
  EXPECT_FALSE(ParseAuthenticatorData(whole + "x"));
  std::string plain = authenticator.AuthenticatorData("game.example", kUserPresent, 1);
  EXPECT_FALSE(ParseAuthenticatorData(plain + "x"));
  // The extensions flag with nothing, or not a map, after it.
  EXPECT_FALSE(
      ParseAuthenticatorData(authenticator.AuthenticatorData("game.example", kUserPresent | kExtensions, 1)));
  // The byte 0x01 is a complete CBOR item, the integer 1, so it is refused for not being a map.
  EXPECT_FALSE(ParseAuthenticatorData(
      authenticator.AuthenticatorData("game.example", kUserPresent | kExtensions, 1) + "\x01"));
}

TEST(AuthenticatorData, RefusesCredentialIdsOfNoOrTooManyBytes) {
  SoftAuthenticator authenticator;
  std::string whole = authenticator.AuthenticatorData("game.example", kUserPresent | kAttested, 1);
  for (uint16_t size : {uint16_t(0), uint16_t(1024)}) {
    // The credential id's length follows 37 fixed bytes and a 16-byte identifier, high byte first:
    // 1024 is written as 04 00. As many id bytes as declared and a whole key follow, which leaves
    // the size itself as the reason to refuse.
    std::string bent = whole.substr(0, 37 + 16) + char(size >> 8) + char(size & 0xFF) +
                       std::string(size, 'i') + authenticator.CosePublicKey();
    EXPECT_FALSE(ParseAuthenticatorData(bent)) << size;
  }
}

}  // namespace
}  // namespace webauthn
