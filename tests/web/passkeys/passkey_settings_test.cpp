// What SITE_URL makes of the relying party, and which names a passkey may take.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "web/passkeys/passkey_name.hpp"
#include "web/passkeys/relying_party.hpp"

namespace {

// Each URL is expected to give either a lowercase host and an origin, or no relying party. The
// origin keeps a port only where it is not the scheme's default: 443 is dropped for https and 80
// for http, while 8443 and 8080 stay.
TEST(RelyingParty, IsTheSiteUrlsHostAndOriginAsABrowserWritesThem) {
  // Set id and origin together or leave both empty: the loop looks at id alone before it
  // dereferences both.
  struct Case {
    const char* url;
    std::optional<std::string> id, origin;
  };
  const Case cases[] = {
      {"https://game.example.com", "game.example.com", "https://game.example.com"},
      {"https://Game.Example.COM/hub", "game.example.com", "https://game.example.com"},
      {"https://game.example.com:443", "game.example.com", "https://game.example.com"},
      {"https://game.example.com:8443", "game.example.com", "https://game.example.com:8443"},
      {"http://localhost:8080", "localhost", "http://localhost:8080"},
      {"http://localhost:80", "localhost", "http://localhost"},
      // Browsers refuse an IP address as a relying party id.
      {"http://127.0.0.1:8080", std::nullopt, std::nullopt},
      {"http://[::1]:8080", std::nullopt, std::nullopt},
      {"https://user@game.example.com", std::nullopt, std::nullopt},
      {"https://game.example.com:x", std::nullopt, std::nullopt},
      {"ftp://game.example.com", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const auto rp = web::RelyingPartyOf(c.url);
    // Stops the test on a mismatch, so that the dereferences below have a value on both sides.
    ASSERT_EQ(rp.has_value(), c.id.has_value());
    if (!rp) continue;
    EXPECT_EQ(rp->id, *c.id);
    EXPECT_EQ(rp->origin, *c.origin);
  }
}

TEST(PasskeyName, TrimsAndRefusesWhatCannotBeShownOnOneLine) {
  EXPECT_EQ(web::PasskeyName("  Phone\t"), "Phone");
  EXPECT_EQ(web::PasskeyName("Téléphone de Zoë"), "Téléphone de Zoë");
  EXPECT_EQ(web::PasskeyName(std::string(64, 'x')), std::string(64, 'x'));
  // The byte 0x7f is the DEL control character, and 0xff cannot occur in UTF-8, so "ok\xff" is
  // refused for its encoding and not its length.
  const std::string bad_names[] = {"", "   ", "Pho\nne", "Phone\x7f", std::string(65, 'x'), "ok\xff"};
  for (const std::string& bad : bad_names) EXPECT_EQ(web::PasskeyName(bad), std::nullopt) << bad;
  // "é" takes two bytes, so this name is 128 bytes long but 64 characters, just at the limit.
  std::string sixty_four_accents;
  for (int i = 0; i < 64; ++i) sixty_four_accents += "\xc3\xa9";
  EXPECT_TRUE(web::PasskeyName(sixty_four_accents)) << "characters are counted, not bytes";
}

}  // namespace
