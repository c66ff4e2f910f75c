/*
 * Pins down the base64 variants: URL-safe with and without padding, and standard without padding.
 * One table encodes and decodes the same bytes in all of them, and two more tables hold malformed
 * text with the exact error and offset expected. The padded URL-safe decoder overlooks unused
 * trailing bits, while the strict standard decoder refuses them, so the two must not be swapped
 * for each other.
 */
#include "crypto/base64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

struct RoundTrip {
  std::string bytes;
  std::string url_padded;
  std::string std_unpadded;
};

TEST(Base64, EncodesBothVariantsAndDecodesThemBack) {
  const RoundTrip cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      // Bytes that hit the two alphabet-specific characters.
      {std::string("\xfb\xff\xbf", 3), "-_-_", "+/+/"},
      {std::string("\x00\x10\x83\xff", 4), "ABCD_w==", "ABCD/w"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url_padded);
    EXPECT_EQ(crypto::EncodeBase64Url(c.bytes), c.url_padded);
    // Without a '=' find returns npos and substr copies the whole text; "Zg==" becomes "Zg".
    const std::string url_unpadded = c.url_padded.substr(0, c.url_padded.find('='));
    EXPECT_EQ(crypto::EncodeBase64UrlNoPad(c.bytes), url_unpadded);
    // No row has "?" as its bytes, so a failed decode cannot pass for a right one.
    EXPECT_EQ(crypto::DecodeBase64UrlNoPad(url_unpadded).value_or("?"), c.bytes);
    // The unpadded decoder must refuse any padding. A row that has some is passed as it is, and a
    // row without, such as "Zm9v", gets a "=" added first.
    EXPECT_FALSE(crypto::DecodeBase64UrlNoPad(c.url_padded + (c.url_padded == url_unpadded ? "=" : "")));
    EXPECT_EQ(crypto::EncodeBase64StdNoPad(c.bytes), c.std_unpadded);
    auto url = crypto::DecodeBase64Url(c.url_padded);
    ASSERT_TRUE(url) << url.error().text();
    EXPECT_EQ(*url, c.bytes);
    auto std_ = crypto::DecodeBase64StdNoPadStrict(c.std_unpadded);
    ASSERT_TRUE(std_) << std_.error().text();
    EXPECT_EQ(*std_, c.bytes);
  }
}

struct BadInput {
  std::string text;
  std::string message;
};

// A wrong character is reported at its own place, such as the '+' at 4 in "Zm9v+g==". A last group
// that is too short is reported where the group starts: 0 for "Zm9" and 4 for "Zm9vZ". Padding
// that stops early is reported at the end of the text, 3 for "Zg=".
TEST(Base64, UrlPaddedRejectsMalformedInputNamingTheOffset) {
  const BadInput cases[] = {
      {"Zm9", "illegal base64 data at input byte 0"},        // incomplete quantum
      {"Zm9vZ", "illegal base64 data at input byte 4"},      // single leftover character
      {"Zm9v+g==", "illegal base64 data at input byte 4"},   // standard alphabet character
      {"Zm9v Zg==", "illegal base64 data at input byte 4"},  // blank
      {"Zg=", "illegal base64 data at input byte 3"},        // padding cut short
      {"Zg=A", "illegal base64 data at input byte 3"},       // padding broken
      {"Z===", "illegal base64 data at input byte 1"},       // padding too early
      {"====", "illegal base64 data at input byte 0"},
      {"Zg==Zg==", "illegal base64 data at input byte 4"},  // data after padding
      {"Zm8=x", "illegal base64 data at input byte 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = crypto::DecodeBase64Url(c.text);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), c.message);
  }
}

TEST(Base64, UrlPaddedIgnoresUnusedTrailingBits) {
  // "Zh==" carries the same byte as "Zg==" with non-zero bits after it.
  auto got = crypto::DecodeBase64Url("Zh==");
  // 'Z' is 011001 and 'h' is 100001: the first eight bits are 01100110, which is 'f', and the 0001
  // left over is dropped.
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "f");
}

// Stray bits are reported at the last character, the one that carries them: index 1 in "Zh", 2 in
// "Zm9" and 6 in "Zm9vYmF".
TEST(Base64, StdUnpaddedStrictRejectsPaddingForeignBytesAndStrayBits) {
  // The last row passes its length, or the string would end at the NUL and the decoder would never
  // see it.
  const BadInput cases[] = {
      {"Zg==", "illegal base64 data at input byte 2"},     // padding is not allowed
      {"Zm9v-_", "illegal base64 data at input byte 4"},   // URL-safe alphabet
      {"Zm9vY", "illegal base64 data at input byte 4"},    // one character cannot hold a byte
      {"Zh", "illegal base64 data at input byte 1"},       // 4 unused bits not zero
      {"Zm9", "illegal base64 data at input byte 2"},      // "Zm8" is the canonical form
      {"Zm9vYmF", "illegal base64 data at input byte 6"},  // 2 unused bits not zero
      {"Zm\n9v", "illegal base64 data at input byte 2"},
      {std::string("Zm\0v", 4), "illegal base64 data at input byte 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = crypto::DecodeBase64StdNoPadStrict(c.text);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), c.message);
  }
}

TEST(Base64, EveryByteValueSurvivesBothVariants) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // The lengths 0, 37, 74 and so on to 222 leave remainders 0, 1 and 2 when divided by 3, so each
  // padding case comes up.
  for (size_t len = 0; len <= all.size(); len += 37) {
    // Taken from the end, so each non-empty sample has bytes above 0x7F; at 37 they run from 0xDB
    // to 0xFF.
    std::string bytes = all.substr(all.size() - len);
    EXPECT_EQ(crypto::DecodeBase64Url(crypto::EncodeBase64Url(bytes)).value(), bytes);
    EXPECT_EQ(crypto::DecodeBase64StdNoPadStrict(crypto::EncodeBase64StdNoPad(bytes)).value(), bytes);
  }
}

}  // namespace
