// What two-factor sign-in stands on: base32 secrets, time-based codes
// checked against the published test vectors, and secrets sealed to their
// account.
#include <gtest/gtest.h>

#include <string>

#include "crypto/base32.hpp"
#include "crypto/secret_box.hpp"
#include "crypto/totp.hpp"

namespace {

TEST(Base32, RoundTripsAndReadsWhatPeopleType) {
  const struct {
    std::string bytes, text;
  } cases[] = {{"", ""},
               {"f", "MY"},
               {"fo", "MZXQ"},
               {"foo", "MZXW6"},
               {"foob", "MZXW6YQ"},
               {"fooba", "MZXW6YTB"},
               {"foobar", "MZXW6YTBOI"}};
  for (const auto& c : cases) {
    EXPECT_EQ(crypto::Base32Encode(c.bytes), c.text) << c.bytes;
    EXPECT_EQ(crypto::Base32Decode(c.text), c.bytes) << c.text;
  }
  EXPECT_EQ(crypto::Base32Decode("mzxw 6ytb-oi======"), "foobar");
  // Lengths no encoding has, characters outside the alphabet, and "MZ",
  // whose bits left over after 'f' are not zero ("MY" is 'f').
  for (const char* bad : {"M", "MZX", "MZXW6Y", "MZ1", "MZ!", "MZ"})
    EXPECT_EQ(crypto::Base32Decode(bad), std::nullopt) << bad;
}

// RFC 6238, appendix B, HMAC-SHA-1: the 8-digit codes, and their last six
// digits as the 6-digit codes.
TEST(Totp, PublishedVectors) {
  const std::string secret = "12345678901234567890";
  const struct {
    std::int64_t time;
    std::string code8;
  } cases[] = {{59, "94287082"},         {1111111109, "07081804"}, {1111111111, "14050471"},
               {1234567890, "89005924"}, {2000000000, "69279037"}, {20000000000, "65353130"}};
  for (const auto& c : cases) {
    const std::int64_t step = crypto::TotpStep(c.time);
    EXPECT_EQ(crypto::TotpCode(secret, step, 8), c.code8) << c.time;
    EXPECT_EQ(crypto::TotpCode(secret, step), c.code8.substr(2)) << c.time;
  }
  EXPECT_EQ(crypto::TotpStep(59), 1);
  EXPECT_EQ(crypto::TotpStep(60), 2);
  EXPECT_EQ(crypto::TotpStep(-1), -1);
}

TEST(Totp, OneStepEitherSideOnceEach) {
  const std::string secret = "12345678901234567890";
  const std::int64_t now = 1000;
  const struct {
    std::int64_t code_step, last_used;
    std::optional<std::int64_t> matched;
  } cases[] = {
      {now, 0, now},
      {now - 1, 0, now - 1},
      {now + 1, 0, now + 1},
      {now - 2, 0, std::nullopt},
      {now + 2, 0, std::nullopt},    // outside the window
      {now, now, std::nullopt},      // replayed
      {now - 1, now, std::nullopt},  // older than the last code used
      {now + 1, now, now + 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(crypto::MatchTotp(secret, crypto::TotpCode(secret, c.code_step), now, c.last_used), c.matched)
        << "code of step " << c.code_step << ", last used " << c.last_used;
  }
  for (const char* bad : {"", "12345", "1234567", "abcdef"})
    EXPECT_EQ(crypto::MatchTotp(secret, bad, now, 0), std::nullopt) << bad;
}

TEST(SecretBox, OpensOnlyUnderItsKeyAndAssociatedData) {
  const std::string hex_key(64, 'a');
  auto box = crypto::SecretBox::FromHex(hex_key);
  ASSERT_TRUE(box) << box.error().text();
  auto sealed = box->Seal("twenty bytes secret!", "account 7");
  ASSERT_TRUE(sealed) << sealed.error().text();
  EXPECT_EQ(sealed->size(), 12u + 20u + 16u);
  EXPECT_EQ(box->Open(*sealed, "account 7"), "twenty bytes secret!");
  // A fresh nonce each time: sealing again gives other bytes.
  EXPECT_NE(box->Seal("twenty bytes secret!", "account 7"), *sealed);

  auto other = crypto::SecretBox::FromHex(std::string(64, 'b'));
  ASSERT_TRUE(other);
  std::string flipped = *sealed;
  flipped[14] ^= 1;
  const struct {
    const crypto::SecretBox* box;
    std::string sealed, associated, why;
  } refused[] = {
      {&*box, *sealed, "account 8", "copied to another account"},
      {&*other, *sealed, "account 7", "another key"},
      {&*box, flipped, "account 7", "a changed byte"},
      {&*box, sealed->substr(0, 20), "account 7", "cut short"},
  };
  for (const auto& c : refused) {
    auto opened = c.box->Open(c.sealed, c.associated);
    ASSERT_FALSE(opened) << c.why;
    EXPECT_EQ(opened.error(), crypto::ErrSealBroken) << c.why;
  }
  for (const std::string& bad :
       {std::string(63, 'a'), std::string(66, 'a'), std::string(64, 'g'), std::string()})
    EXPECT_FALSE(crypto::SecretBox::FromHex(bad)) << bad;
}

}  // namespace
