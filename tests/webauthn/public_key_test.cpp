/*
 * Turns COSE-encoded keys into PublicKey objects and checks what they verify and which encodings
 * are refused. A parameterized test runs each offered algorithm through the same steps: read the
 * key, accept its own signature, reject altered ones. The refusal test builds its maps by hand
 * around the coordinates of a real key, so that one wrong entry is enough to make FromCose fail.
 */
#include "webauthn/public_key.hpp"

#include <gtest/gtest.h>

#include "support/soft_authenticator.hpp"
#include "webauthn/cbor_reader.hpp"

namespace webauthn {
namespace {

using testsupport::EncodeCoseMap;
using testsupport::SoftAuthenticator;

// The x and y coordinates of a P-256 key, read back from its COSE form.
std::pair<std::string, std::string> Coordinates(const SoftAuthenticator& authenticator) {
  // In each line below, the value() calls unwrap in turn the decoded map, the lookup, the item
  // found and its bytes.
  auto map = CborItem::Decode(authenticator.CosePublicKey());
  auto x = map.value().Find(-2).value().value().Bytes().value();
  auto y = map.value().Find(-3).value().value().Bytes().value();
  return {std::string(x), std::string(y)};
}

class EachAlgorithm : public testing::TestWithParam<Algorithm> {};

TEST_P(EachAlgorithm, VerifiesItsOwnSignaturesOnly) {
  SoftAuthenticator authenticator(GetParam());
  // The second key has the same algorithm, so its signature has the right form and must fail
  // because the key differs.
  SoftAuthenticator other(GetParam());
  auto key = PublicKey::FromCose(authenticator.CosePublicKey());
  ASSERT_TRUE(key) << key.error().text();
  EXPECT_EQ(key->algorithm(), GetParam());

  std::string signature = authenticator.Sign("signed bytes");
  EXPECT_TRUE(key->Verifies("signed bytes", signature));
  EXPECT_FALSE(key->Verifies("signed bytez", signature));
  EXPECT_FALSE(key->Verifies("signed bytes", other.Sign("signed bytes")));
  std::string flipped = signature;
  // Changes one bit in the middle and keeps the length, so a check of the size alone would not
  // notice.
  flipped[flipped.size() / 2] ^= 1;
  EXPECT_FALSE(key->Verifies("signed bytes", flipped));
  EXPECT_FALSE(key->Verifies("signed bytes", ""));
}

INSTANTIATE_TEST_SUITE_P(Offered, EachAlgorithm,
                         testing::Values(Algorithm::kEs256, Algorithm::kEdDsa, Algorithm::kRs256),
                         [](const auto& info) {
                           // The returned text becomes part of the test's name, where GoogleTest
                           // accepts letters and digits but no dash or space.
                           switch (info.param) {
                             case Algorithm::kEs256:
                               return "ES256";
                             case Algorithm::kEdDsa:
                               return "EdDSA";
                             case Algorithm::kRs256:
                               return "RS256";
                           }
                           return "unknown";
                         });

TEST(PublicKey, RefusesKeysThatDisagreeOrAreNotOffered) {
  // Filler of the right length for a coordinate: as a P-256 pair it passes a length check and
  // fails for not lying on the curve.
  const std::string x(32, '\x11'), y(32, '\x22');
  // A real P-256 point, so each case below differs from a good key in one way.
  SoftAuthenticator ec(Algorithm::kEs256);
  auto good = Coordinates(ec);
  struct Case {
    const char* name;
    std::string cose;
  };
  // Key 1 holds the key type and 3 the algorithm; for ES256 and EdDSA, -1 is the curve and -2 and
  // -3 the coordinates. For RS256, -1 is the modulus and -2 the exponent. The RS256 modulus is 1 +
  // 255 = 256 bytes with its top bit set, a full 2048 bits, so the exponent 2 is what is wrong.
  // The repeated algorithm has the same value twice, so the repetition itself must be refused.
  const Case cases[] = {
      {"not a map", "\x01"},
      {"no key type", EncodeCoseMap({{3, -7}, {-1, 1}, {-2, good.first}, {-3, good.second}})},
      {"no algorithm", EncodeCoseMap({{1, 2}, {-1, 1}, {-2, good.first}, {-3, good.second}})},
      {"ES256 as an RSA key", EncodeCoseMap({{1, 3}, {3, -7}, {-1, 1}, {-2, good.first}, {-3, good.second}})},
      {"ES256 on P-384", EncodeCoseMap({{1, 2}, {3, -7}, {-1, 2}, {-2, good.first}, {-3, good.second}})},
      {"short x", EncodeCoseMap({{1, 2}, {3, -7}, {-1, 1}, {-2, good.first.substr(1)}, {-3, good.second}})},
      {"no y", EncodeCoseMap({{1, 2}, {3, -7}, {-1, 1}, {-2, good.first}})},
      {"a point off the curve", EncodeCoseMap({{1, 2}, {3, -7}, {-1, 1}, {-2, x}, {-3, y}})},
      {"the algorithm twice",
       EncodeCoseMap({{1, 2}, {3, -7}, {3, -7}, {-1, 1}, {-2, good.first}, {-3, good.second}})},
      {"ES384", EncodeCoseMap({{1, 2}, {3, -35}, {-1, 1}, {-2, good.first}, {-3, good.second}})},
      {"EdDSA on X25519", EncodeCoseMap({{1, 1}, {3, -8}, {-1, 4}, {-2, x}})},
      {"EdDSA of 31 bytes", EncodeCoseMap({{1, 1}, {3, -8}, {-1, 6}, {-2, x.substr(1)}})},
      {"RS256 of 1024 bits", SoftAuthenticator(Algorithm::kRs256, 1024).CosePublicKey()},
      {"RS256 with an even exponent",
       EncodeCoseMap({{1, 3}, {3, -257}, {-1, "\xc5" + std::string(255, '\x01')}, {-2, "\x02"}})},
      {"truncated", ec.CosePublicKey().substr(0, 40)},
  };
  for (const Case& c : cases) {
    auto key = PublicKey::FromCose(c.cose);
    EXPECT_FALSE(key) << c.name;
    // EXPECT_FALSE does not stop the test, so this keeps error() from being read on a key that was
    // accepted.
    if (!key) {
      EXPECT_EQ(key.error().code(), err::Code::kInvalidArgument) << c.name;
    }
  }
}

}  // namespace
}  // namespace webauthn
