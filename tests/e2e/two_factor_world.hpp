#pragma once
// Two-factor sign-in as the end-to-end tests walk it: turning it on with a
// code computed from the set-up page's own otpauth link, and the password
// step of a sign-in that then waits for its code.
#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "crypto/base32.hpp"
#include "crypto/totp.hpp"
#include "harness/world.hpp"

namespace two_factor_test {

using harness::FormEscape;
using harness::Response;
using harness::World;

inline constexpr const char* kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
inline constexpr const char* kWrongCode = "That code is not right. Enter the code your app shows now.";

inline std::int64_t NowStep() { return crypto::TotpStep(std::time(nullptr)); }

// The secret behind the set-up page's otpauth link, checked against its
// other parameters.
inline std::optional<std::string> SecretOnPage(const std::string& page, const std::string& username) {
  static const std::regex link(
      "href=\"otpauth://totp/Player%20Hub:([^?\"]*)\\?secret=([A-Z2-7]+)"
      "&amp;issuer=Player%20Hub&amp;algorithm=SHA1&amp;digits=6&amp;period=30\"");
  std::smatch m;
  if (!std::regex_search(page, m, link)) return std::nullopt;
  EXPECT_EQ(m[1].str(), username);
  return crypto::Base32Decode(m[2].str());
}

inline std::vector<std::string> RecoveryCodesOn(const std::string& page) {
  static const std::regex code("<li><code>([a-z0-9]{5}-[a-z0-9]{5})</code></li>");
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(page.begin(), page.end(), code); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[1].str());
  return out;
}

// A signed-in account with two-factor sign-in turned on: its cookie after
// turning it on, the secret, the step of the code that turned it on, and
// the recovery codes.
struct Enrolled {
  std::string cookie;
  std::string secret;
  std::int64_t step = 0;
  std::vector<std::string> codes;
};

// Registers the account with the password "correct horse" and turns it on.
inline Enrolled Enrol(World& w, const std::string& username) {
  Enrolled e;
  EXPECT_EQ(w.Register(username, "correct horse").status, 303);
  const std::string cookie = w.Login(username, "correct horse");
  auto page = w.GetAs(cookie, "/twofactor");
  EXPECT_EQ(page.status, 200);
  const auto secret = SecretOnPage(page.body, username);
  EXPECT_TRUE(secret) << page.body;
  if (!secret) return e;
  EXPECT_NE(page.body.find("id=\"two-factor-qr\""), std::string::npos);
  e.secret = *secret;
  e.step = NowStep();
  auto on = w.PostAs(cookie, "/twofactor",
                     "current_password=correct+horse&code=" + crypto::TotpCode(e.secret, e.step));
  EXPECT_EQ(on.status, 200) << on.body;
  e.cookie = harness::SessionCookie(on);
  e.codes = RecoveryCodesOn(on.body);
  return e;
}

// The cookie a right password leaves: the pending entry, not signed in.
inline std::string PasswordStep(World& w, const std::string& username, const std::string& password,
                                const std::vector<std::string>& headers = {}) {
  auto r = harness::PostForm(
      w.port(), "/login", "username=" + FormEscape(username) + "&password=" + FormEscape(password), headers);
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(r.Header("Location"), "/logincode");
  return harness::SessionCookie(r);
}

}  // namespace two_factor_test
