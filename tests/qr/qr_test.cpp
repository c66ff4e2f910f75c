// QR codes as modules and as an SVG path.
#include "qr/qr.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

bool Dark(const qr::Code& c, int x, int y) {
  return c.dark[static_cast<size_t>(y) * static_cast<size_t>(c.size) + static_cast<size_t>(x)];
}

// Every code has a finder pattern in three corners: a dark 7x7 ring around a
// light ring around a dark 3x3 square.
void ExpectFinderAt(const qr::Code& c, int left, int top) {
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 7; ++x) {
      const bool ring = x == 0 || y == 0 || x == 6 || y == 6;
      const bool core = x >= 2 && x <= 4 && y >= 2 && y <= 4;
      EXPECT_EQ(Dark(c, left + x, top + y), ring || core) << "module " << left + x << "," << top + y;
    }
}

TEST(Qr, AnAuthenticatorUriFitsWithItsFinderPatterns) {
  const std::string uri =
      "otpauth://totp/Player%20Hub:alice?secret=JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP&issuer=Player%20Hub&"
      "algorithm=SHA1&digits=6&period=30";
  auto code = qr::Encode(uri);
  ASSERT_TRUE(code) << code.error().text();
  EXPECT_GE(code->size, 21);
  EXPECT_EQ((code->size - 17) % 4, 0) << "sizes are 21, 25, 29, ...";
  ASSERT_EQ(code->dark.size(), static_cast<size_t>(code->size * code->size));
  ExpectFinderAt(*code, 0, 0);
  ExpectFinderAt(*code, code->size - 7, 0);
  ExpectFinderAt(*code, 0, code->size - 7);
}

TEST(Qr, PathHasOneSquarePerDarkModuleInsideTheQuietZone) {
  auto code = qr::Encode("x");
  ASSERT_TRUE(code) << code.error().text();
  const std::string d = qr::SvgPath(*code, 4);
  size_t dark = 0;
  for (bool b : code->dark) dark += b;
  size_t squares = 0;
  for (size_t at = d.find("h1v1h-1z"); at != std::string::npos; at = d.find("h1v1h-1z", at + 1)) ++squares;
  EXPECT_EQ(squares, dark);
  EXPECT_TRUE(d.starts_with("M4 4h1v1h-1z")) << "the top-left module is dark, 4 modules in";
}

TEST(Qr, TooMuchTextIsRefused) {
  auto code = qr::Encode(std::string(8000, 'a'));
  ASSERT_FALSE(code);
  EXPECT_EQ(code.error().code(), err::Code::kInvalidArgument);
}

}  // namespace
