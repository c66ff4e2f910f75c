// Posts that another site's page makes with the player's cookie are refused;
// the site's own forms, clients that are not browsers, links from other sites
// and Stripe's webhook deliveries still get through.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/world.hpp"

namespace {

using harness::World;

// A form post as a browser sends it to the site at 127.0.0.1:port.
harness::Response BrowserPost(int port, const std::string& path, const std::string& cookie,
                              const std::vector<std::string>& browser_headers, const std::string& form = "") {
  std::string raw = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nConnection: close\r\nContent-Type: application/x-www-form-urlencoded\r\n";
  if (!cookie.empty()) raw += "Cookie: " + cookie + "\r\n";
  for (const auto& h : browser_headers) raw += h + "\r\n";
  raw += "Content-Length: " + std::to_string(form.size()) + "\r\n\r\n" + form;
  auto r = harness::Exchange(port, raw);
  return r ? *r : harness::Response{};
}

// Whether the log holds the request's own line directly followed by line.
bool LoggedAfterRequestLine(World& w, const std::string& request, const std::string& line) {
  auto messages = w.site().Messages();
  for (size_t i = 0; i + 1 < messages.size(); ++i)
    if (messages[i].ends_with(" - HTTP/1.1 " + request) && messages[i + 1] == line) return true;
  return false;
}

TEST(CrossSite, PostsFromAnotherSitesPageAreRefused) {
  World w;
  REQUIRE_WORLD(w);
  ASSERT_EQ(w.Register("ada", "password1").status, 303);
  const std::string cookie = w.Login("ada", "password1");
  ASSERT_FALSE(cookie.empty());
  const std::string customer = w.QueryValue("SELECT stripe_id FROM accounts").value_or("");
  ASSERT_TRUE(customer.starts_with("cus_")) << customer;
  const std::string self = "http://127.0.0.1:" + std::to_string(w.port());

  struct Case {
    std::vector<std::string> headers;
    std::string from;  // as the log line names it
  } cases[] = {
      {{"Sec-Fetch-Site: cross-site", "Origin: https://evil.example"}, "https://evil.example"},
      {{"Sec-Fetch-Site: same-site", "Origin: http://game.127.0.0.1.nip.io"}, "http://game.127.0.0.1.nip.io"},
      // The browser's verdict wins over an Origin that looks like ours.
      {{"Sec-Fetch-Site: cross-site", "Origin: " + self}, self},
      {{"Sec-Fetch-Site: cross-site"}, "Sec-Fetch-Site cross-site"},
      // Browsers without Sec-Fetch-Site: the Origin against Host.
      {{"Origin: https://evil.example"}, "https://evil.example"},
      {{"Origin: http://127.0.0.1:" + std::to_string(w.port() + 1)},
       "http://127.0.0.1:" + std::to_string(w.port() + 1)},
      {{"Origin: null"}, "null"},
  };
  for (const auto& c : cases) {
    auto r = BrowserPost(w.port(), "/deleteaccount", cookie, c.headers);
    EXPECT_EQ(r.status, 403) << c.from;
    EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8") << c.from;
    EXPECT_EQ(r.Header("X-Frame-Options"), "deny") << c.from;
    EXPECT_FALSE(r.Has("Set-Cookie")) << c.from;
    EXPECT_TRUE(LoggedAfterRequestLine(w, "POST /deleteaccount",
                                       "Refused cross-site POST /deleteaccount from " + c.from))
        << c.from;
  }
  EXPECT_EQ(w.QueryValue("SELECT count(*) FROM accounts"), "1");
  auto customers = w.Stripe("GET", "/_test/customers");
  EXPECT_NE(customers.dump().find(customer), std::string::npos) << customers.dump();
  EXPECT_EQ(w.GetAs(cookie, "/account").status, 200);  // still signed in

  // Logging in (into the other site's account), out, or registering: refused alike.
  const std::vector<std::string> evil = {"Sec-Fetch-Site: cross-site", "Origin: https://evil.example"};
  auto login = BrowserPost(w.port(), "/login", "", evil, "username=ada&password=password1");
  EXPECT_EQ(login.status, 403);
  EXPECT_FALSE(login.Has("Set-Cookie"));
  EXPECT_EQ(BrowserPost(w.port(), "/logout", cookie, evil).status, 403);
  EXPECT_EQ(BrowserPost(w.port(), "/register", "", evil,
                        "username=mallory&password=password1&firstname=M&lastname=M&email=m%40example.com")
                .status,
            403);
  EXPECT_EQ(w.QueryValue("SELECT count(*) FROM accounts WHERE username = 'mallory'"), "0");

  // The password forms (changing it, asking for a link, setting one through a
  // link) and the address's and the names'.
  const std::string hash = w.QueryValue("SELECT password FROM accounts").value_or("");
  for (const auto& [path, form] :
       {std::pair<std::string, std::string>{"/changepassword",
                                            "current_password=password1&password=password2"},
        {"/forgot", "username=ada"},
        {"/reset", "token=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA&password=password2"},
        {"/changenames", "firstname=Mallory&lastname=M"},
        {"/changeemail", "email=m%40evil.example&current_password=password1"},
        {"/verifyagain", ""},
        {"/cancelemailchange", ""},
        {"/verify", "token=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}}) {
    auto r = BrowserPost(w.port(), path, cookie, evil, form);
    EXPECT_EQ(r.status, 403) << path;
    EXPECT_TRUE(LoggedAfterRequestLine(w, "POST " + path,
                                       "Refused cross-site POST " + path + " from https://evil.example"))
        << path;
  }
  EXPECT_EQ(w.QueryValue("SELECT password FROM accounts"), hash);
  EXPECT_EQ(w.QueryValue("SELECT count(*) FROM password_reset_mails"), "0");
  EXPECT_EQ(w.QueryValue("SELECT firstname FROM accounts"), "Ada");
}

TEST(CrossSite, OwnFormsClientsLinksAndWebhookPass) {
  World w;
  REQUIRE_WORLD(w);
  ASSERT_EQ(w.Register("bob", "password1").status, 303);  // no browser headers
  const std::string cookie = w.Login("bob", "password1");
  ASSERT_FALSE(cookie.empty());
  const std::string self = "http://127.0.0.1:" + std::to_string(w.port());

  // A link or a GET from another site still finds the player signed in.
  auto page =
      harness::Get(w.port(), "/account",
                   {"Cookie: " + cookie, "Sec-Fetch-Site: cross-site", "Origin: https://evil.example"});
  EXPECT_EQ(page.status, 200);

  // Stripe's servers post to the webhook from elsewhere; its signature decides.
  auto webhook = harness::Request(
      w.port(), "POST", "/webhook",
      {"Sec-Fetch-Site: cross-site", "Origin: https://evil.example", "Stripe-Signature: t=1,v1=00"}, "{}");
  EXPECT_EQ(webhook.status, 400) << webhook.body;

  // The site's own forms, by either header; a typed address (Sec-Fetch-Site: none).
  auto logout = BrowserPost(w.port(), "/logout", cookie, {"Sec-Fetch-Site: same-origin", "Origin: " + self});
  EXPECT_EQ(logout.status, 303);
  EXPECT_EQ(logout.Header("Location"), "/");
  auto typed =
      BrowserPost(w.port(), "/login", "", {"Sec-Fetch-Site: none"}, "username=bob&password=password1");
  EXPECT_EQ(typed.status, 303);
  const std::string again = harness::SessionCookie(typed);
  ASSERT_FALSE(again.empty());
  auto deleted = BrowserPost(w.port(), "/deleteaccount", again, {"Origin: " + self});
  EXPECT_EQ(deleted.status, 303);
  EXPECT_EQ(w.QueryValue("SELECT count(*) FROM accounts"), "0");
}

}  // namespace
