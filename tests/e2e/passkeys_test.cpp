// Passkeys against the real server and PostgreSQL, with the software
// authenticator playing the browser: adding one (password, and code when
// two-factor sign-in is on), signing in with it instead of a password (no
// code asked), every refusal of a sign-in, the login limits, removing one.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

#include "crypto/base64.hpp"
#include "crypto/totp.hpp"
#include "e2e/two_factor_world.hpp"
#include "harness/world.hpp"
#include "support/soft_authenticator.hpp"
#include "support/testdb.hpp"

namespace {

using harness::Env;
using harness::FormEscape;
using harness::Response;
using harness::World;
using nlohmann::json;
using testsupport::ClientDataJson;
using testsupport::kUserPresent;
using testsupport::kUserVerified;
using testsupport::SoftAuthenticator;

// The origin the ceremonies claim and the site is configured with. Requests still go to the local
// port, so this host is never contacted. kRpId has to stay the host part of this address, or the
// honest ceremonies would be refused too.
constexpr const char* kSite = "https://game.example";
constexpr const char* kRpId = "game.example";
// Some requests below spell this out by hand in form encoding, as correct+horse, so a change here
// has to be made there as well.
constexpr const char* kPassword = "correct horse";

std::string B64(std::string_view bytes) { return crypto::EncodeBase64UrlNoPad(bytes); }
// Text that does not decode becomes an empty string, while a value that is not a JSON string
// throws and so fails the test.
std::string Unb64(const json& text) {
  return crypto::DecodeBase64UrlNoPad(text.get<std::string>()).value_or("");
}

// Entries in extra replace the defaults of the same name and the rest stay: {"PASSKEYS", "off"}
// adds a third setting, {"SITE_URL", ...} takes the place of kSite.
Env PasskeySite(Env extra = {}) {
  Env env{{"SITE_URL", kSite}, {"TWO_FACTOR_KEY", two_factor_test::kKey}};
  for (auto& [k, v] : extra) env[k] = v;
  return env;
}

// An empty cookie sends no Cookie header at all, which is how the tests play a browser that has
// never been here.
Response PostJson(World& w, const std::string& cookie, const std::string& path, const json& body,
                  std::vector<std::string> headers = {}) {
  headers.push_back("Content-Type: application/json");
  if (!cookie.empty()) headers.push_back("Cookie: " + cookie);
  return harness::Request(w.port(), "POST", path, headers, body.dump());
}

// A body that is not JSON, such as an HTML error page, gives a discarded value instead of throwing
// here. Looking up a key in that value then throws, which fails the test.
json BodyOf(const Response& r) { return json::parse(r.body, nullptr, false); }

// What a browser and authenticator may bend in a ceremony.
struct Bent {
  // The origin travels in the client data and rp_id in the authenticator data, so each can be bent
  // while the other stays right. With every default in place the answer is an honest one.
  std::string origin = kSite;
  std::string rp_id = kRpId;
  uint8_t flags = kUserPresent | kUserVerified;
  // Used by sign-ins only: AddPasskey reports a count of 0 whatever is set here.
  uint32_t sign_count = 0;
  std::optional<std::string> user_handle;     // the one the options gave, unless set
  const SoftAuthenticator* signer = nullptr;  // another key signs: the named credential's owner did not
};

// A passkey added to a signed-in account.
struct Added {
  Response options;  // the creation options' answer
  // Stays default-constructed, as does user_handle, when the options were not answered with 200.
  Response added;    // the registration's
  std::string user_handle;
};

// Plays both halves of a registration. The password form, with a code if one is given, earns the
// options; their challenge then goes into the client data that is posted back with the new
// credential. Both answers are returned unchecked, so that tests can expect refusals.
Added AddPasskey(World& w, const std::string& cookie, const SoftAuthenticator& authenticator,
                 const std::string& name = "Phone", const std::string& code = "", const Bent& bent = {}) {
  Added out;
  std::string form = "current_password=" + FormEscape(kPassword);
  if (!code.empty()) form += "&code=" + FormEscape(code);
  out.options = w.PostAs(cookie, "/passkeys/register/options", form);
  // A refusal carries no publicKey to read a challenge from, so the ceremony ends here and the
  // caller looks at options.
  if (out.options.status != 200) return out;
  const json options = BodyOf(out.options)["publicKey"];
  out.user_handle = Unb64(options["user"]["id"]);
  const std::string challenge = Unb64(options["challenge"]);
  // kAttested marks the authenticator data as carrying the new credential, which a registration
  // needs and a sign-in's data does without.
  const std::string data =
      authenticator.AuthenticatorData(bent.rp_id, bent.flags | testsupport::kAttested, 0);
  // The id and transports given here come back in the first test: the id in excludeCredentials,
  // the transports stored as "internal,hybrid".
  const json credential = {
      {"id", B64(authenticator.credential_id())},
      {"rawId", B64(authenticator.credential_id())},
      {"type", "public-key"},
      {"response",
       {{"clientDataJSON", B64(ClientDataJson("webauthn.create", challenge, bent.origin))},
        {"attestationObject", B64(SoftAuthenticator::AttestationObject(data))},
        {"transports", {"internal", "hybrid"}}}}};
  out.added = PostJson(w, cookie, "/passkeys/register", {{"name", name}, {"credential", credential}});
  return out;
}

// Asks without a cookie or a username, so the challenge belongs to no account; the server learns
// who is signing in from the assertion. A non-fatal EXPECT is used because ASSERT cannot return
// from a function that has a value to give.
std::string FreshChallenge(World& w) {
  auto options = PostJson(w, "", "/passkeys/signin/options", json::object());
  EXPECT_EQ(options.status, 200) << options.body;
  return Unb64(BodyOf(options)["publicKey"]["challenge"]);
}

// The sign-in's answer for the credential, over the challenge given.
json Assertion(const SoftAuthenticator& authenticator, const std::string& user_handle,
               const std::string& challenge, const Bent& bent = {}) {
  // Whatever is bent is bent before signing. The signature therefore covers the bent data and
  // holds, and a refusal has to come from the server's check of that one value.
  const std::string data = authenticator.AuthenticatorData(bent.rp_id, bent.flags, bent.sign_count);
  const std::string client_data = ClientDataJson("webauthn.get", challenge, bent.origin);
  // Only the key changes: the ids below still name the first authenticator's credential, so the
  // server verifies against that one's public key and the signature fails.
  const SoftAuthenticator& signer = bent.signer ? *bent.signer : authenticator;
  return {{"id", B64(authenticator.credential_id())},
          {"rawId", B64(authenticator.credential_id())},
          {"type", "public-key"},
          {"response",
           {{"clientDataJSON", B64(client_data)},
            {"authenticatorData", B64(data)},
            {"signature", B64(signer.SignAssertion(data, client_data))},
            {"userHandle", B64(bent.user_handle.value_or(user_handle))}}}};
}

// The cookie is left out by default, as the assertion alone has to be enough to sign in.
Response SignIn(World& w, const json& assertion, const std::string& cookie = "") {
  return PostJson(w, cookie, "/passkeys/signin", assertion);
}

// A registered, signed-in account with a passkey of its own.
struct Player {
  std::string cookie;
  SoftAuthenticator authenticator;
  std::string user_handle;
};

// Fills p in place and returns void because the ASSERT macros need that. A failed ASSERT leaves
// only this function, so the calling test carries on with a half-filled player.
void MakePlayer(World& w, const std::string& username, Player& p) {
  ASSERT_EQ(w.Register(username, kPassword).status, 303);
  p.cookie = w.Login(username, kPassword);
  ASSERT_FALSE(p.cookie.empty());
  const Added added = AddPasskey(w, p.cookie, p.authenticator);
  ASSERT_EQ(added.added.status, 200) << added.options.body << added.added.body;
  p.user_handle = added.user_handle;
}

// A missing row gives "?", which matches no id.
std::string AccountOf(World& w, const std::string& username) {
  return w.QueryValue("SELECT id FROM accounts WHERE username = '" + username + "'").value_or("?");
}

// Follows one passkey from registration to its first use, checking what is stored, shown and
// recorded at each step.
TEST(Passkeys, AddedThenSignsInWithoutAPassword) {
  World w(PasskeySite());
  REQUIRE_WORLD(w);
  Player ada;
  MakePlayer(w, "ada", ada);

  // Stored under its name with its transports, listed on the account page,
  // told as a security event, and offered to the browser as one to exclude.
  EXPECT_EQ(w.QueryValue("SELECT name || ' ' || transports FROM passkeys"), "Phone internal,hybrid");
  auto page = w.GetAs(ada.cookie, "/account");
  EXPECT_NE(page.body.find("<span class=\"session-browser passkey-name\">Phone</span>"), std::string::npos)
      << page.body;
  EXPECT_NE(page.body.find("not used yet"), std::string::npos);
  EXPECT_EQ(w.QueryValue("SELECT detail FROM security_events WHERE kind = 'passkey_added'"), "\"Phone\"");
  // Asks for options a second time without finishing the ceremony, just to see what the site tells
  // a browser once the account has a passkey.
  auto again = w.PostAs(ada.cookie, "/passkeys/register/options", "current_password=correct+horse");
  ASSERT_EQ(again.status, 200);
  const json options = BodyOf(again)["publicKey"];
  EXPECT_EQ(options["excludeCredentials"][0]["id"], B64(ada.authenticator.credential_id()));
  EXPECT_EQ(options["rp"]["id"], kRpId);
  EXPECT_EQ(options["authenticatorSelection"]["residentKey"], "required");
  EXPECT_EQ(options["authenticatorSelection"]["userVerification"], "required");
  EXPECT_EQ(options["attestation"], "none");
  EXPECT_EQ(options["pubKeyCredParams"].size(), 3u);
  // The first handle came from the options AddPasskey asked for and this one from a new request.
  // They must agree, since an authenticator files its passkeys under the handle.
  EXPECT_EQ(Unb64(options["user"]["id"]), ada.user_handle) << "one handle per account";
  EXPECT_EQ(ada.user_handle.size(), 32u);

  // A browser that never signed in, with no password.
  const std::string sessions = "SELECT count(*) FROM sessions";
  // Counted before and after, because the password login in MakePlayer has left a session already
  // and may have left events.
  const std::string new_browsers = "SELECT count(*) FROM security_events WHERE kind = 'new_browser_sign_in'";
  const auto sessions_before = std::stoi(w.QueryValue(sessions).value_or("0"));
  const auto new_browsers_before = std::stoi(w.QueryValue(new_browsers).value_or("0"));
  // The stored count is 0 from registration, so 1 is an advance; the last check of this test finds
  // it saved.
  auto signed_in =
      SignIn(w, Assertion(ada.authenticator, ada.user_handle, FreshChallenge(w), {.sign_count = 1}));
  ASSERT_EQ(signed_in.status, 200) << signed_in.body;
  EXPECT_EQ(BodyOf(signed_in)["location"], "/account");
  const std::string cookie = harness::SessionCookie(signed_in);
  auto account = w.GetAs(cookie, "/account");
  EXPECT_EQ(account.status, 200);
  EXPECT_NE(account.body.find("passkey-last-used\">"), std::string::npos);
  bool known_browser = false;
  // rfind with position 0 can match only at the start, so this asks whether a cookie's name is
  // known_browser, not whether the text occurs somewhere in it.
  for (const auto& c : signed_in.All("Set-Cookie")) known_browser |= c.rfind("known_browser=", 0) == 0;
  EXPECT_TRUE(known_browser);
  EXPECT_EQ(std::stoi(w.QueryValue(sessions).value_or("0")), sessions_before + 1);
  EXPECT_EQ(std::stoi(w.QueryValue(new_browsers).value_or("0")), new_browsers_before + 1);
  EXPECT_EQ(w.QueryValue("SELECT sign_count FROM passkeys"), "1");
}

// The lock has to hold for a valid passkey as it does for a password, and lifting it has to make
// the same passkey work again.
TEST(Passkeys, ALockedAccountSignsInWithNoPasskey) {
  World w(PasskeySite());
  REQUIRE_WORLD(w);
  Player ada;
  MakePlayer(w, "ada", ada);
  const std::string sessions = "SELECT count(*) FROM sessions";
  // As an operator's lock leaves the row.
  ASSERT_TRUE(w.QueryValue("UPDATE accounts SET locked_at = now() WHERE username = 'ada' RETURNING id"));
  // Setting the column directly ends no session, unlike siteadmin's lock, so the session from
  // MakePlayer is still there and the count is compared with itself, not with 0.
  const auto before = w.QueryValue(sessions);
  auto refused =
      SignIn(w, Assertion(ada.authenticator, ada.user_handle, FreshChallenge(w), {.sign_count = 1}));
  EXPECT_EQ(refused.status, 403) << refused.body;
  EXPECT_EQ(BodyOf(refused)["error"], "This account is locked. Contact support.");
  EXPECT_EQ(w.QueryValue(sessions), before) << "no session begun";

  ASSERT_TRUE(w.QueryValue("UPDATE accounts SET locked_at = NULL WHERE username = 'ada' RETURNING id"));
  // A count of 2 is above the stored one whether or not the refused try with 1 was saved, so the
  // count cannot be what decides here.
  auto signed_in =
      SignIn(w, Assertion(ada.authenticator, ada.user_handle, FreshChallenge(w), {.sign_count = 2}));
  EXPECT_EQ(signed_in.status, 200) << signed_in.body;
}

// Covers an account with two-factor sign-in on: what it takes to be given a challenge, and whose
// challenge that is.
TEST(Passkeys, AddingAsksForThePasswordAndTheCodeOncePerPasskey) {
  World w(PasskeySite());
  REQUIRE_WORLD(w);
  const two_factor_test::Enrolled enrolled = two_factor_test::Enrol(w, "ada");
  SoftAuthenticator phone;

  // Without the code, or with a wrong password: no challenge is handed out.
  auto no_code = AddPasskey(w, enrolled.cookie, phone);
  EXPECT_EQ(no_code.options.status, 400);
  EXPECT_EQ(BodyOf(no_code.options)["error"], "Enter the code from your app, or a recovery code.");
  // The recovery code sent here is used again below and accepted then, so a try with a wrong
  // password must not use it up.
  auto wrong = w.PostAs(enrolled.cookie, "/passkeys/register/options",
                        "current_password=wrong+horse&code=" + enrolled.codes.at(0));
  EXPECT_EQ(wrong.status, 403);
  EXPECT_EQ(BodyOf(wrong)["error"], "The current password is incorrect");
  EXPECT_EQ(w.QueryValue("SELECT count(*) FROM passkey_challenges"), "0");

  // The password is right and the code is genuine but for five time steps ahead, so the refusal is
  // about the code alone.
  auto wrong_code = w.PostAs(enrolled.cookie, "/passkeys/register/options",
                             "current_password=correct+horse&code=" +
                                 crypto::TotpCode(enrolled.secret, two_factor_test::NowStep() + 5));
  EXPECT_EQ(wrong_code.status, 403);
  EXPECT_EQ(BodyOf(wrong_code)["error"], two_factor_test::kWrongCode);
  EXPECT_EQ(w.QueryValue("SELECT count(*) FROM passkey_challenges"), "0");

  // A recovery code serves, used up as on every form.
  const Added added = AddPasskey(w, enrolled.cookie, phone, "Phone", enrolled.codes.at(0));
  ASSERT_EQ(added.added.status, 200) << added.options.body << added.added.body;
  EXPECT_EQ(w.QueryValue("SELECT count(*) FROM security_events WHERE kind = 'recovery_code_used'"), "1");

  // Signing in with it asks for no code.
  auto signed_in = SignIn(w, Assertion(phone, added.user_handle, FreshChallenge(w)));
  ASSERT_EQ(signed_in.status, 200) << signed_in.body;
  EXPECT_EQ(w.GetAs(harness::SessionCookie(signed_in), "/account").status, 200);

  // A registration's challenge is this account's, and used once.
  World& site = w;
  ASSERT_EQ(site.Register("bob", kPassword).status, 303);
  const std::string bob = site.Login("bob", kPassword);
  SoftAuthenticator laptop;
  // The ceremony is spelled out instead of calling AddPasskey, because the challenge has to be
  // fetched with one account's cookie and answered with another's.
  auto options = w.PostAs(bob, "/passkeys/register/options", "current_password=correct+horse");
  ASSERT_EQ(options.status, 200);
  const std::string bobs_challenge = Unb64(BodyOf(options)["publicKey"]["challenge"]);
  const std::string data =
      laptop.AuthenticatorData(kRpId, kUserPresent | kUserVerified | testsupport::kAttested, 0);
  const json credential = {
      {"rawId", B64(laptop.credential_id())},
      {"type", "public-key"},
      {"response",
       {{"clientDataJSON", B64(ClientDataJson("webauthn.create", bobs_challenge, kSite))},
        {"attestationObject", B64(SoftAuthenticator::AttestationObject(data))}}}};
  auto as_ada =
      PostJson(w, enrolled.cookie, "/passkeys/register", {{"name", "Laptop"}, {"credential", credential}});
  EXPECT_EQ(as_ada.status, 403) << as_ada.body;
  // Same body, now from the account the challenge was made for. It is refused because ada's failed
  // try already used the challenge up.
  auto as_bob = PostJson(w, bob, "/passkeys/register", {{"name", "Laptop"}, {"credential", credential}});
  EXPECT_EQ(as_bob.status, 403) << "the challenge went with ada's try: " << as_bob.body;
  // The one left is ada's phone; neither try with the laptop stored anything.
  EXPECT_EQ(w.QueryValue("SELECT count(*) FROM passkeys"), "1");
}

// Each case spoils one thing and goes through AddPasskey with its own authenticator and challenge,
// so no case can fail because of the one before.
TEST(Passkeys, RegistrationRefusesWhatTheBrowserOrAuthenticatorBent) {
  World w(PasskeySite());
  REQUIRE_WORLD(w);
  ASSERT_EQ(w.Register("ada", kPassword).status, 303);
  const std::string cookie = w.Login("ada", kPassword);
  struct Case {
    const char* what;
    Bent bent;
    std::string name = "Phone";
    int status;
  };
  // The ceremony's own faults are answered 403 and a bad name 400. The first origin begins with
  // the true one, so a check that compared only the start would let it through.
  const Case cases[] = {
      {"another origin", {.origin = "https://game.example.evil"}, "Phone", 403},
      {"another relying party id", {.rp_id = "evil.example"}, "Phone", 403},
      {"user not verified", {.flags = kUserPresent}, "Phone", 403},
      {"a name with a line break", {}, "Pho\nne", 400},
      {"a name too long", {}, std::string(65, 'x'), 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SoftAuthenticator authenticator;
    const Added added = AddPasskey(w, cookie, authenticator, c.name, "", c.bent);
    // The options are asked for honestly in every case; only the answer to them is bent.
    ASSERT_EQ(added.options.status, 200);
    EXPECT_EQ(added.added.status, c.status) << added.added.body;
    EXPECT_TRUE(BodyOf(added.added)["error"].is_string()) << added.added.body;
  }
  EXPECT_EQ(w.QueryValue("SELECT count(*) FROM passkeys"), "0");
}

// Each case starts from a valid player and a fresh challenge and spoils the answer in one way. The
// refusal must sign nobody in and must add to the login failures.
TEST(Passkeys, SignInRefusesEveryBentAnswerAndCountsIt) {
  World w(PasskeySite());
  REQUIRE_WORLD(w);
  // bob and stranger are captured by reference in the cases, so they have to be declared before
  // them.
  Player bob;
  MakePlayer(w, "bob", bob);
  SoftAuthenticator stranger;

  struct Case {
    const char* what;
    // The answer to send for the player, given a fresh challenge.
    std::function<json(const Player&, const std::string&)> answer;
    const char* log = nullptr;  // a line the server writes for it
  };
  // The clone case has to stay last: the checks after the loop take the final player number,
  // player9 with these nine cases, to be its player.
  const Case cases[] = {
      {"a replayed challenge",
       [&](const Player& p, const std::string& challenge) {
         // The first use succeeds and spends the challenge. The second raises the count to 2, so
         // only the reuse is left to be refused.
         auto first = SignIn(w, Assertion(p.authenticator, p.user_handle, challenge, {.sign_count = 1}));
         EXPECT_EQ(first.status, 200) << first.body;
         return Assertion(p.authenticator, p.user_handle, challenge, {.sign_count = 2});
       }},
      {"a challenge never given",
       [](const Player& p, const std::string&) {
         return Assertion(p.authenticator, p.user_handle, "made up");
       }},
      {"another origin",
       [](const Player& p, const std::string& c) {
         return Assertion(p.authenticator, p.user_handle, c, {.origin = "https://game-example.com"});
       }},
      {"another relying party id",
       [](const Player& p, const std::string& c) {
         // "example" is the parent domain of game.example, so a match on the ending of the name
         // would wrongly pass.
         return Assertion(p.authenticator, p.user_handle, c, {.rp_id = "example"});
       }},
      {"user not verified",
       [](const Player& p, const std::string& c) {
         return Assertion(p.authenticator, p.user_handle, c, {.flags = kUserPresent});
       }},
      {"another account's credential, its own user handle",
       [&](const Player& p, const std::string& c) {
         // bob's key signs correctly for bob's credential, but the handle sent is the player's.
         // Were it not compared with the credential's owner, this would pass.
         return Assertion(bob.authenticator, bob.user_handle, c, {.user_handle = p.user_handle});
       },
       "the user handle is not the account's"},
      {"a credential signed by another key",
       [&](const Player& p, const std::string& c) {
         return Assertion(p.authenticator, p.user_handle, c, {.signer = &stranger});
       },
       "bad signature"},
      {"a credential the site does not know",
       [&](const Player&, const std::string& c) { return Assertion(stranger, "handle", c); }},
      {"a cloned authenticator's count",
       [&](const Player& p, const std::string& c) {
         // This sign-in fetches a challenge of its own and leaves c unused for the answer returned
         // below. It stores a count of 7; repeating 7 is no advance, so even an equal count is
         // refused.
         auto first =
             SignIn(w, Assertion(p.authenticator, p.user_handle, FreshChallenge(w), {.sign_count = 7}));
         EXPECT_EQ(first.status, 200) << first.body;
         return Assertion(p.authenticator, p.user_handle, c, {.sign_count = 7});
       },
       "sign count went back (a cloned authenticator?)"},
  };
  int player = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A player of its own each: five failures of one name from one address are its limit.
    const std::string username = "player" + std::to_string(++player);
    Player p;
    MakePlayer(w, username, p);
    // Failures of earlier cases stay in the table, so the check below asks only that the number
    // has changed.
    const std::string failures_before = w.QueryValue("SELECT count(*) FROM login_failures").value_or("");
    // The challenge is issued first, then the case builds its answer, which may itself sign in
    // once, and only then is the answer sent.
    auto refused = SignIn(w, c.answer(p, FreshChallenge(w)));
    EXPECT_EQ(refused.status, 403) << refused.body;
    EXPECT_TRUE(BodyOf(refused)["error"].is_string()) << refused.body;
    EXPECT_EQ(harness::SessionCookie(refused), "") << "nobody signed in";
    EXPECT_NE(w.QueryValue("SELECT count(*) FROM login_failures").value_or(""), failures_before) << "counted";
    if (c.log) {
      bool logged = false;
      // The log holds the lines of all cases so far, so each expected text has to belong to one
      // case only to prove anything.
      for (const std::string& line : w.site().Messages()) logged |= line.find(c.log) != std::string::npos;
      EXPECT_TRUE(logged) << c.log;
    }
  }
  // The count's line names the passkey and its account exactly.
  const std::string clone_account = AccountOf(w, "player" + std::to_string(player));
  // Every player has one passkey, so the account alone picks out the row.
  const std::string clone_passkey =
      w.QueryValue("SELECT id FROM passkeys WHERE account_id = " + clone_account).value_or("?");
  bool exact = false;
  for (const std::string& line : w.site().Messages())
    exact |= line == "passkey " + clone_passkey + " of account " + clone_account +
                         ": sign count went back (a cloned authenticator?)";
  EXPECT_TRUE(exact);
  // The refused try left the count of the successful sign-in in place.
  EXPECT_EQ(w.QueryValue("SELECT sign_count FROM passkeys WHERE id = " + clone_passkey), "7");
}

// Passkey failures and password failures share one limit, so neither way in gives extra tries at
// the other.
TEST(Passkeys, FailuresMeetTheLoginLimitsAndTheSame429) {
  World w(PasskeySite());
  REQUIRE_WORLD(w);
  Player ada;
  MakePlayer(w, "ada", ada);
  for (int i = 0; i < 5; ++i) {
    // The answer is genuine but for its origin, so the server can tell whose passkey it is and
    // count the failure against ada.
    auto refused = SignIn(w, Assertion(ada.authenticator, ada.user_handle, FreshChallenge(w),
                                       {.origin = "https://elsewhere.example"}));
    ASSERT_EQ(refused.status, 403) << refused.body;
  }
  // Now even the right passkey waits, as a right password would.
  auto limited = SignIn(w, Assertion(ada.authenticator, ada.user_handle, FreshChallenge(w)));
  EXPECT_EQ(limited.status, 429) << limited.body;
  EXPECT_FALSE(limited.Header("Retry-After").empty());
  EXPECT_NE(BodyOf(limited)["error"].get<std::string>().find("Too many failed attempts."), std::string::npos);
  // The right password is refused as well, though no password has failed: the five passkey
  // failures were counted under her username.
  auto password = harness::PostForm(w.port(), "/login", "username=ada&password=correct+horse");
  EXPECT_EQ(password.status, 429) << "the same count as the password's";
}

TEST(Passkeys, RemovedAfterThePasswordAndThenSignsInNoMore) {
  World w(PasskeySite());
  REQUIRE_WORLD(w);
  Player ada;
  MakePlayer(w, "ada", ada);
  // Read while ada's is the only passkey; once bob has his, the query would no longer name a
  // single row.
  const std::string id = w.QueryValue("SELECT id FROM passkeys").value_or("?");

  // Renaming asks for no password, while removing does.
  auto renamed = w.PostAs(ada.cookie, "/passkeys/rename", "id=" + id + "&name=Old+phone");
  EXPECT_EQ(renamed.status, 200) << renamed.body;
  EXPECT_EQ(w.QueryValue("SELECT name FROM passkeys"), "Old phone");

  auto wrong = w.PostAs(ada.cookie, "/passkeys/remove", "id=" + id + "&current_password=wrong+horse");
  EXPECT_EQ(wrong.status, 403);
  Player bob;
  MakePlayer(w, "bob", bob);
  // bob's password is right for his own account, so what stops him is that the passkey is not his.
  // The answer is 404, not the 403 of a wrong password.
  auto not_bobs = w.PostAs(bob.cookie, "/passkeys/remove", "id=" + id + "&current_password=correct+horse");
  EXPECT_EQ(not_bobs.status, 404) << not_bobs.body;

  auto removed = w.PostAs(ada.cookie, "/passkeys/remove", "id=" + id + "&current_password=correct+horse");
  EXPECT_EQ(removed.status, 200) << removed.body;
  // The event keeps the name the passkey had when it was removed, not the "Phone" it was added
  // under.
  EXPECT_EQ(w.QueryValue("SELECT detail FROM security_events WHERE kind = 'passkey_removed'"),
            "\"Old phone\"");
  auto page = w.GetAs(ada.cookie, "/account");
  EXPECT_NE(page.body.find("id=\"passkeys-empty\""), std::string::npos);
  // The authenticator still holds its key and signs correctly; the site no longer knows the
  // credential.
  auto gone = SignIn(w, Assertion(ada.authenticator, ada.user_handle, FreshChallenge(w)));
  EXPECT_EQ(gone.status, 403) << gone.body;
}

TEST(Passkeys, RoutesRefuseCrossSitePostsAndStrangers) {
  World w(PasskeySite());
  REQUIRE_WORLD(w);
  auto cross = harness::Request(w.port(), "POST", "/passkeys/signin/options",
                                {"Sec-Fetch-Site: cross-site", "Origin: https://evil.example"}, "");
  EXPECT_EQ(cross.status, 403);
  auto stranger = harness::PostForm(w.port(), "/passkeys/register/options", "current_password=x");
  EXPECT_EQ(stranger.status, 303) << "to the login, as every gated route";
  // Well-formed JSON without a response part is a malformed request, answered 400, and not a
  // failed sign-in, which would be 403.
  auto junk = PostJson(w, "", "/passkeys/signin", {{"type", "public-key"}});
  EXPECT_EQ(junk.status, 400);
  EXPECT_TRUE(BodyOf(junk)["error"].is_string());
  auto page = harness::Get(w.port(), "/login");
  // The webauthn token in autocomplete is what lets a browser suggest passkeys in the username
  // field.
  EXPECT_NE(page.body.find("autocomplete=\"username webauthn\""), std::string::npos);
}

TEST(Passkeys, NotOfferedWithoutASiteNameBrowsersTake) {
  // Switched off by setting, a site address that is an IP, and no site address. A relying party id
  // has to be a domain name, so the last two leave nothing to bind a passkey to.
  for (const Env& env :
       {PasskeySite({{"PASSKEYS", "off"}}), PasskeySite({{"SITE_URL", "http://127.0.0.1:8080"}}),
        PasskeySite({{"SITE_URL", std::nullopt}})}) {
    World w(env);
    REQUIRE_WORLD(w);
    auto options = PostJson(w, "", "/passkeys/signin/options", json::object());
    EXPECT_EQ(options.status, 404) << options.body;
    ASSERT_EQ(w.Register("ada", kPassword).status, 303);
    // An ordinary login still works in each of these set-ups; only the passkey section is gone
    // from the page.
    auto page = w.GetAs(w.Login("ada", kPassword), "/account");
    EXPECT_EQ(page.body.find("id=\"passkeys\""), std::string::npos);
  }
}

TEST(Passkeys, DatabaseDownAnswers503) {
  // A server of this test's own, because it is stopped halfway through.
  testdb::PrivateServer pg;
  if (pg.Skipped()) GTEST_SKIP() << "no PostgreSQL server binaries";
  ASSERT_EQ(pg.Error(), "");
  World w(PasskeySite({{"DATABASE_DSN", pg.Dsn()}}));
  REQUIRE_WORLD(w);
  Player ada;
  MakePlayer(w, "ada", ada);
  // Fetched while the database is still up, as none can be had afterwards. The sign-in below is
  // then valid in itself, and its 503 comes from the outage.
  const std::string challenge = FreshChallenge(w);
  ASSERT_EQ(pg.Stop(), "");
  auto options = PostJson(w, "", "/passkeys/signin/options", json::object());
  EXPECT_EQ(options.status, 503);
  EXPECT_EQ(options.Header("Retry-After"), "5");
  auto signin = SignIn(w, Assertion(ada.authenticator, ada.user_handle, challenge));
  EXPECT_EQ(signin.status, 503);
  EXPECT_TRUE(BodyOf(signin)["error"].is_string()) << signin.body;
}

}  // namespace
