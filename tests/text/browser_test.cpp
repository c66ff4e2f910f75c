/*
 * Checks the phrase text::DescribeBrowser makes from a User-Agent header. A table pairs headers
 * with the exact phrase expected, and a second test feeds it very long headers. Where nothing is
 * recognised, both expect the same fixed phrase.
 */
#include "text/browser.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// Real headers name several products, so the order of matching matters. Edge's also contains
// Chrome and Safari, and Chrome's contains Safari; an iPhone's says "like Mac OS X", and one of
// the Android headers says Linux. The more specific name has to win in each of these rows.
TEST(DescribeBrowser, NamesTheBrowserAndTheSystemTheHeaderClaims) {
  struct Case {
    const char* user_agent;
    const char* described;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:121.0) Gecko/20100101 Firefox/121.0",
            "Firefox on Windows"},
           {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
            "Chrome/120.0.0.0 "
            "Safari/537.36 Edg/120.0.0.0",
            "Edge on Windows"},
           {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
            "Version/17.2 Safari/605.1.15",
            "Safari on macOS"},
           {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_2 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
            "CriOS/120.0.6099.119 Mobile/15E148 Safari/604.1",
            "Chrome on iPhone"},
           {"Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) "
            "Chrome/120.0.0.0 "
            "Mobile Safari/537.36",
            "Chrome on Android"},
           {"Mozilla/5.0 (Android 14; Mobile; rv:121.0) Gecko/121.0 Firefox/121.0", "Firefox on Android"},
           {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_2 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
            "Version/17.2 Mobile/15E148 Safari/604.1",
            "Safari on iPhone"},
           {"curl/8.5.0", "An unknown browser on an unknown system"},
           // Garbage names nothing, and none of it passes into the phrase.
           {"\xff\xfe<script>\r\n\x01Firefox", "An unknown browser on an unknown system"},
           {"", "An unknown browser on an unknown system"},
       }) {
    EXPECT_EQ(text::DescribeBrowser(c.user_agent), c.described) << c.user_agent;
  }
}

TEST(DescribeBrowser, LooksOnlyAtTheStartOfAHugeHeader) {
  // Firefox starts at offset 601 here, past the part that is read, while in the 10 KB header below
  // it starts at offset 67. A new limit has to keep the second and still cut off the first.
  const std::string huge = std::string(600, 'x') + " Firefox/121.0 (Windows)";
  EXPECT_EQ(text::DescribeBrowser(huge), "An unknown browser on an unknown system");
  // A header of 10 KB that the server's limits let through reads as its start.
  const std::string ten_kb =
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:121.0) Gecko/20100101 Firefox/121.0 " +
      std::string(10240, 'x');
  EXPECT_EQ(text::DescribeBrowser(ten_kb), "Firefox on Windows");
}

}  // namespace
