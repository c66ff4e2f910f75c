/*
 * Checks whether an Origin value names the same host and port as a Host value. A single table
 * drives it, and many of its refusals pair texts that look alike, so a plain comparison of strings
 * would not pass.
 */
#include "http/origin.hpp"

#include <gtest/gtest.h>

namespace {

TEST(OriginMatchesHost, ComparesHostAndPortWithTheSchemesDefault) {
  struct Case {
    const char* origin;
    const char* host;
    bool same;
  } cases[] = {
      {"http://127.0.0.1:8080", "127.0.0.1:8080", true},
      {"https://game.example.com", "game.example.com", true},
      {"https://game.example.com", "game.example.com:443", true},
      {"http://game.example.com", "game.example.com:80", true},
      {"https://game.example.com:443", "game.example.com", true},
      {"https://Game.Example.COM", "game.example.com", true},
      {"HTTPS://game.example.com", "GAME.example.com:443", true},
      {"http://[::1]:8080", "[::1]:8080", true},
      {"http://[::1]", "[::1]:80", true},
      {"http://[::1]:8080", "[::1]:8081", false},
      {"http://[::1]:8080", "[::2]:8080", false},
      {"http://game.example.com", "game.example.com:443", false},  // the default is the origin's scheme's
      {"https://game.example.com", "game.example.com:80", false},
      {"http://127.0.0.1:8081", "127.0.0.1:8080", false},
      {"http://127.0.0.2:8080", "127.0.0.1:8080", false},
      {"https://evil.example", "game.example.com", false},
      {"https://game.example.com.evil.example", "game.example.com", false},
      {"https://game.example.co", "game.example.com", false},
      {"null", "game.example.com", false},
      {"", "game.example.com", false},
      {"https://game.example.com", "", false},
      {"ftp://game.example.com", "game.example.com", false},
      {"game.example.com", "game.example.com", false},
      {"https://game.example.com/", "game.example.com", false},
      {"https://user@game.example.com", "user@game.example.com", false},
      {"https://game.example.com:0", "game.example.com:0", false},
      {"https://game.example.com:65536", "game.example.com:65536", false},
      {"https://game.example.com:44x", "game.example.com:44x", false},
      {"https://[::1", "[::1", false},
      {"https://a:1:2", "a:1:2", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(http::OriginMatchesHost(c.origin, c.host), c.same) << c.origin << " vs Host " << c.host;
}

}  // namespace
