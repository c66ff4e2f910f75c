/*
 * Checks hex coding, HMAC-SHA-256, SHA-256 and the constant-time comparison against fixed values.
 * Digests are compared as lowercase hex, so the hash tests also rely on EncodeHex being right;
 * when everything fails at once, look at the hex test first.
 */
#include <gtest/gtest.h>

#include <string>

#include "crypto/hex.hpp"
#include "crypto/hmac.hpp"
#include "crypto/sha256.hpp"

namespace {

// For literals known to be valid hex; it takes the value without checking for an error.
std::string Hex(std::string_view text) { return crypto::DecodeHex(text).value(); }

TEST(Hex, DecodesEitherCaseAndReportsBadInput) {
  EXPECT_EQ(Hex(""), "");
  // The explicit length is needed because the literal starts with a NUL, which would otherwise end
  // it at once.
  EXPECT_EQ(Hex("00ff7F"), std::string("\x00\xff\x7f", 3));
  EXPECT_EQ(Hex("DeadBEEF"), "\xde\xad\xbe\xef");
  EXPECT_EQ(crypto::EncodeHex("\xde\xad\xbe\xef"), "deadbeef");

  // All three digits are valid, so the length alone causes this error.
  auto odd = crypto::DecodeHex("abc");
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error(), crypto::ErrOddLengthHex);
  auto bad = crypto::DecodeHex("ab0g");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "invalid hex byte at input byte 3");
  // Both faults are present here, an odd length and a bad digit; the bad digit is the one
  // reported.
  auto bad_last = crypto::DecodeHex("abx");
  ASSERT_FALSE(bad_last);
  EXPECT_EQ(bad_last.error().text(), "invalid hex byte at input byte 2");
}

// RFC 4231 test cases 1, 2, 4 and 6 (a key longer than the block size).
TEST(HmacSha256, MatchesPublishedVectors) {
  struct Case {
    std::string key, data, tag_hex;
  };
  const Case cases[] = {
      {std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {Hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::string(50, '\xcd'),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(crypto::EncodeHex(crypto::HmacSha256(c.key, c.data)), c.tag_hex);
    // In pieces, split anywhere, the tag is the same.
    const std::string_view data = c.data;
    // Cuts at 0 and at the end make an empty first or last piece, and the middle piece is always
    // empty. "Hi There" cut at 4 becomes "Hi T", "" and "here".
    for (size_t cut : {size_t{0}, size_t{1}, data.size() / 2, data.size()})
      EXPECT_EQ(crypto::EncodeHex(crypto::HmacSha256(c.key, {data.substr(0, cut), "", data.substr(cut)})),
                c.tag_hex);
  }
  // Empty key and empty data are legal inputs.
  for (const std::string& tag : {crypto::HmacSha256("", ""), crypto::HmacSha256("", {})})
    EXPECT_EQ(crypto::EncodeHex(tag), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

// FIPS 180-2 examples, and the empty input.
TEST(Sha256, MatchesPublishedVectors) {
  EXPECT_EQ(crypto::EncodeHex(crypto::Sha256("")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(crypto::EncodeHex(crypto::Sha256("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // These 56 bytes leave no room in a 64-byte block for the padding byte and the 8-byte length, so
  // a second block is hashed.
  EXPECT_EQ(crypto::EncodeHex(crypto::Sha256("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(ConstantTimeEqual, ComparesLengthThenEveryByte) {
  EXPECT_TRUE(crypto::ConstantTimeEqual("", ""));
  EXPECT_TRUE(crypto::ConstantTimeEqual("abc", "abc"));
  EXPECT_FALSE(crypto::ConstantTimeEqual("abc", "abd"));
  EXPECT_FALSE(crypto::ConstantTimeEqual("abc", "bbc"));
  EXPECT_FALSE(crypto::ConstantTimeEqual("abc", "ab"));
  EXPECT_FALSE(crypto::ConstantTimeEqual("", "a"));
  // The lengths are 2 and 1; a comparison that stopped at the NUL would call these equal.
  EXPECT_FALSE(crypto::ConstantTimeEqual(std::string("a\0", 2), "a"));
}

}  // namespace
