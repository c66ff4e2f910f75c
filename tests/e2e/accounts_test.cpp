// Registration, login, the account page, logout, deletion and the login gate,
// against the real server, PostgreSQL and the fake Stripe.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "harness/world.hpp"

namespace {

using harness::World;

std::string Base64UrlDecode(std::string s) {
  for (char& c : s) c = c == '-' ? '+' : c == '_' ? '/' : c;
  std::string out(s.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  if (n < 0) return "";
  size_t pad = s.empty() ? 0 : (s.back() == '=') + (s.size() > 1 && s[s.size() - 2] == '=');
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

std::string Hmac(const std::string& key, const std::string& data) {
  unsigned char mac[32];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac, &len);
  return std::string(reinterpret_cast<char*>(mac), len);
}

int CountMessages(World& w, const std::string& message) {
  int n = 0;
  for (const auto& m : w.site().Messages()) n += m == message;
  return n;
}

TEST(Accounts, RegisterLoginAccountLogoutJourney) {
  World w;
  REQUIRE_WORLD(w);
  auto registered = w.Register("ada", "correct horse", "Ada", "Lovelace", "ada@example.com");
  EXPECT_EQ(registered.status, 303);
  EXPECT_EQ(registered.Header("Location"), "/login");
  EXPECT_EQ(registered.body, "");
  EXPECT_EQ(harness::SessionCookie(registered), "");  // registering does not log in
  EXPECT_EQ(w.QueryValue("SELECT count(*) FROM accounts WHERE username = 'ada' AND stripe_id LIKE 'cus_%'"),
            "1");

  auto login = harness::PostForm(w.port(), "/login", "username=ada&password=correct+horse");
  ASSERT_EQ(login.status, 303);
  EXPECT_EQ(login.Header("Location"), "/account");
  EXPECT_EQ(login.body, "");
  // The session, and the mark of a browser that signed in (login_throttle_test).
  auto set_cookie = login.All("Set-Cookie");
  ASSERT_EQ(set_cookie.size(), 2u);
  std::erase_if(set_cookie, [](const std::string& c) { return c.rfind("known_browser=", 0) == 0; });
  ASSERT_EQ(set_cookie.size(), 1u);
  // No Max-Age or Expires (the cookie lasts for the browser session), no Secure
  // (TLS is the proxy's); hidden from scripts and kept off other sites' posts.
  EXPECT_TRUE(
      std::regex_match(set_cookie[0], std::regex("id=[A-Za-z0-9_=-]+; Path=/; HttpOnly; SameSite=Lax")))
      << set_cookie[0];
  std::string cookie = harness::SessionCookie(login);

  // The value: B64URL(T|B64URL(P)|M) with M = HMAC-SHA256(key, "id|T|B64URL(P)").
  std::string decoded = Base64UrlDecode(cookie.substr(3));
  size_t a = decoded.find('|'), b = decoded.find('|', a + 1);
  ASSERT_NE(b, std::string::npos);
  std::string t = decoded.substr(0, a), p = decoded.substr(a + 1, b - a - 1), m = decoded.substr(b + 1);
  EXPECT_TRUE(std::regex_match(t, std::regex("[0-9]+")));
  EXPECT_EQ(m, Hmac(harness::kSessionKey, "id|" + t + "|" + p));

  auto page = w.GetAs(cookie, "/account");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("ada@example.com"), std::string::npos);
  EXPECT_NE(page.body.find("Lovelace"), std::string::npos);
  EXPECT_FALSE(page.Has("Set-Cookie"));  // a signed-in cookie is not rewritten on ordinary requests

  auto logout = w.PostAs(cookie, "/logout");
  EXPECT_EQ(logout.status, 303);
  EXPECT_EQ(logout.Header("Location"), "/");
  std::string cleared = harness::SessionCookie(logout);
  ASSERT_FALSE(cleared.empty());
  auto gate = w.GetAs(cleared, "/account");
  EXPECT_EQ(gate.status, 303);
  EXPECT_EQ(gate.Header("Location"), "/login");
  EXPECT_EQ(gate.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(gate.body, "<a href=\"/login\">See Other</a>.\n\n");
  EXPECT_EQ(gate.Header("X-Frame-Options"), "deny");

  // Logging in again works with the same password.
  EXPECT_FALSE(w.Login("ada", "correct horse").empty());
}

TEST(Accounts, GateAndSessionEdgeCases) {
  World w;
  REQUIRE_WORLD(w);
  ASSERT_EQ(w.Register("bob", "password1").status, 303);
  std::string cookie = w.Login("bob", "password1");
  ASSERT_FALSE(cookie.empty());

  // Every gated route sends a visitor without a cookie to /login, any method.
  for (const char* path : {"/account", "/deleteaccount", "/subscribe", "/managebilling"}) {
    auto r = harness::Get(w.port(), path);
    EXPECT_EQ(r.status, 303) << path;
    EXPECT_EQ(r.Header("Location"), "/login") << path;
    auto post = harness::PostForm(w.port(), path, "");
    EXPECT_EQ(post.status, 303) << path;
    EXPECT_EQ(post.body, "") << path;
  }

  // Cookies that cannot be read: one log line each, signed out, no new cookie.
  std::string value = cookie.substr(3);
  std::string flipped = value;
  flipped[flipped.size() / 2] = flipped[flipped.size() / 2] == 'A' ? 'B' : 'A';
  struct Case {
    std::string value;
    std::string message_prefix;
  } cases[] = {
      {"", "signedcookie: the value is not valid"},
      {std::string(5000, 'a'), "signedcookie: the value is too long: 5000"},
      {flipped, "signedcookie: "},
      {value.substr(0, value.size() - 8), "signedcookie: "},
  };
  for (const auto& c : cases) {
    auto before = w.site().Messages().size();
    auto r = w.GetAs("id=" + c.value, "/account");
    EXPECT_EQ(r.status, 303);
    EXPECT_FALSE(r.Has("Set-Cookie"));
    ASSERT_TRUE(w.site().process().WaitForLine(c.message_prefix));
    auto messages = w.site().Messages();
    ASSERT_GE(messages.size(), before + 2);
    EXPECT_EQ(messages[before + 1].rfind(c.message_prefix, 0), 0u) << messages[before + 1];
    EXPECT_EQ(messages.size(), before + 2) << "one request line and one cookie line";
  }

  // A cookie signed with another key does not verify: a server with that key
  // on the same database, where the account exists, refuses the signature.
  ASSERT_EQ(w.GetAs(cookie, "/account").status, 200);
  World other(harness::Env{{"SESSION_HASH_KEY", "another-16-byte!"}, {"DATABASE_DSN", w.db().Dsn()}});
  REQUIRE_WORLD(other);
  auto foreign = other.GetAs(cookie, "/account");
  EXPECT_EQ(foreign.status, 303);
  EXPECT_FALSE(foreign.Has("Set-Cookie"));
  ASSERT_TRUE(other.site().process().WaitForLine("signedcookie: ")) << other.site().process().Stderr();

  // The account disappears: the cookie is reset on the next request, and the
  // request after that is plainly signed out, with no query and no log line.
  ASSERT_EQ(w.db().Exec("DELETE FROM accounts WHERE username = 'bob'"), "");
  auto gone = w.GetAs(cookie, "/account");
  EXPECT_EQ(gone.status, 303);
  std::string reset = harness::SessionCookie(gone);
  ASSERT_FALSE(reset.empty());
  auto before = w.site().Messages().size();
  auto home = w.GetAs(reset, "/");
  EXPECT_EQ(home.status, 200);
  EXPECT_FALSE(home.Has("Set-Cookie"));
  ASSERT_TRUE(w.site().process().WaitForLine("GET /"));
  EXPECT_EQ(w.site().Messages().size(), before + 1);
}

// Each form shows the server's messages beside their fields; which values
// break which rule is the validation's own unit table.
std::string FieldError(const std::string& body, const std::string& field) {
  const auto at = body.find(" id=\"" + field + "-error\"");
  if (at == std::string::npos) return "<none>";
  const auto start = body.find('>', at) + 1;
  return body.substr(start, body.find('<', start) - start);
}

TEST(Accounts, RegistrationValidation) {
  World w;
  REQUIRE_WORLD(w);
  auto r = w.Register(std::string(21, 'u'), "1234567");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(FieldError(r.body, "username"), "This field is too long (the maximum is 20 characters)");
  EXPECT_EQ(FieldError(r.body, "password"), "This field is too short (the minimum is 8 characters)");
  EXPECT_EQ(w.QueryValue("SELECT count(*) FROM accounts"), "0");

  // Fields that could steer a mail, or that no person has, store nothing and reach no Stripe call.
  r = w.Register("x,\n\nOpen evil.ex/r", "password1", std::string(800 * 1024, 'f'), "L",
                 "ada@example.com\r\nBcc: eve@example.com");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(FieldError(r.body, "username"), "This field cannot contain control characters");
  EXPECT_EQ(FieldError(r.body, "firstname"), "This field is too long (the maximum is 100 characters)");
  EXPECT_EQ(FieldError(r.body, "email"), "This field cannot contain control characters");
  EXPECT_EQ(w.QueryValue("SELECT count(*) FROM accounts"), "0");
  EXPECT_TRUE(w.Stripe("GET", "/_test/calls").empty());

  // User names that look like another's: spaces around it, an invisible character in it.
  for (const std::string& look_alike : {std::string(" sp "), std::string("s\xE2\x80\x8Bp")}) {
    r = w.Register(look_alike, "password1");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(FieldError(r.body, "username"), "This field contains characters that are not allowed");
  }
  EXPECT_EQ(w.QueryValue("SELECT count(*) FROM accounts"), "0");

  // What the rules accept is stored as sent: a name with a space inside it,
  // a password of spaces and one letter, empty names and e-mail.
  EXPECT_EQ(w.Register("s p", "       a", "", "", "").status, 303);
  EXPECT_EQ(w.QueryValue("SELECT count(*) FROM accounts"), "1");
  EXPECT_EQ(w.QueryValue(
                "SELECT firstname || '|' || lastname || '|' || email FROM accounts WHERE username = 's p'"),
            "||");
  EXPECT_FALSE(w.Login("s p", "       a").empty());
  auto calls = w.Stripe("GET", "/_test/calls");
  bool single_space_name = false;
  for (const auto& call : calls)
    if (call.value("path", "") == "/v1/customers" &&
        call.value("body", "").find("name=+") != std::string::npos)
      single_space_name = true;
  EXPECT_TRUE(single_space_name) << calls.dump();
}

TEST(Accounts, RegistrationThatStoresNothingIsNotReportedAsSuccess) {
  World w;
  REQUIRE_WORLD(w);
  ASSERT_EQ(w.Register("taken", "password1").status, 303);
  auto again = w.Register("taken", "password2");
  EXPECT_EQ(again.status, 200);
  EXPECT_NE(again.body.find("This username is already taken"), std::string::npos);
  EXPECT_EQ(w.QueryValue("SELECT count(*) FROM accounts"), "1");

  // Stripe refusing the customer: the row exists without a customer, can log
  // in, and the visitor is sent to the login page as usual.
  w.Stripe("POST", "/_test/failures",
           {{"path", "/v1/customers"}, {"method", "POST"}, {"status", 402}, {"count", 5}});
  auto r = w.Register("nostripe", "password1");
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(w.QueryValue("SELECT stripe_id FROM accounts WHERE username = 'nostripe'"), "");
  EXPECT_FALSE(w.Login("nostripe", "password1").empty());
}

TEST(Accounts, RegistrationWithTheDatabaseDown) {
  World w(
      harness::Env{{"DATABASE_DSN", "postgres://nobody@127.0.0.1:1/none?sslmode=disable&connect_timeout=2"}});
  REQUIRE_WORLD(w);
  auto r = w.Register("someone", "password1");
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("could not be created"), std::string::npos) << r.body;
  // The server keeps serving.
  EXPECT_EQ(harness::Get(w.port(), "/").status, 200);
}

TEST(Accounts, LoginOutcomes) {
  World w;
  REQUIRE_WORLD(w);
  ASSERT_EQ(w.Register("carol", "password1").status, 303);
  struct Case {
    std::string username, password;
    int status;
    std::string username_error, password_error, generic_error;
  } cases[] = {
      // The form's rules come before any look-up.
      {"", "passwor", 200, "This field cannot be blank",
       "This field is too short (the minimum is 8 characters)", "<none>"},
      {"carol", "wrong-password", 200, "<none>", "<none>", "Email or Password is incorrect"},
      {"nobody", "password1", 200, "<none>", "<none>", "Email or Password is incorrect"},
      {"carol", "password1", 303, "<none>", "<none>", "<none>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.username + "/" + c.password);
    auto r = harness::PostForm(
        w.port(), "/login",
        "username=" + harness::FormEscape(c.username) + "&password=" + harness::FormEscape(c.password));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(FieldError(r.body, "username"), c.username_error);
    EXPECT_EQ(FieldError(r.body, "password"), c.password_error);
    EXPECT_EQ(FieldError(r.body, "generic"), c.generic_error);
  }
  // Fields from the query string count when the body lacks them.
  EXPECT_EQ(harness::PostForm(w.port(), "/login?username=carol&password=password1", "").status, 303);
}

TEST(Accounts, LogoutAndPagesForAnonymousAndSignedIn) {
  World w;
  REQUIRE_WORLD(w);
  // Not signed in: the logout page has no account to show.
  for (const char* method : {"GET", "POST"}) {
    auto r = harness::Request(w.port(), method, "/logout");
    EXPECT_EQ(r.status, 500) << method;
    EXPECT_EQ(r.body, "Internal Server Error\n");
    EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8");
  }
  ASSERT_TRUE(w.site().process().WaitForLine("no matching record found"));

  ASSERT_EQ(w.Register("dave", "password1").status, 303);
  std::string cookie = w.Login("dave", "password1");
  auto home = w.GetAs(cookie, "/?x=1");
  EXPECT_EQ(home.status, 200);
  EXPECT_NE(home.body.find("dave"), std::string::npos);
  EXPECT_NE(home.body.find("nav-logout"), std::string::npos);
  // A POST of the home page renders it as for nobody.
  auto posted = w.PostAs(cookie, "/");
  EXPECT_EQ(posted.status, 200);
  EXPECT_EQ(posted.body.find("nav-logout"), std::string::npos);
  EXPECT_NE(posted.body.find("nav-login"), std::string::npos);
  // The login page never shows who is signed in.
  EXPECT_EQ(w.GetAs(cookie, "/login").body.find("nav-logout"), std::string::npos);
  // Methods a page does not answer get an empty 200.
  for (auto [method, path] :
       {std::pair{"PUT", "/"}, std::pair{"PUT", "/register"}, std::pair{"PUT", "/login"},
        std::pair{"POST", "/account"}, std::pair{"GET", "/deleteaccount"}}) {
    auto r = harness::Request(w.port(), method, path, {"Cookie: " + cookie});
    EXPECT_EQ(r.status, 200) << method << " " << path;
    EXPECT_EQ(r.body, "") << method << " " << path;
  }
  EXPECT_EQ(w.QueryValue("SELECT count(*) FROM accounts"), "1");  // the GET deleted nothing
  auto logout_page = w.GetAs(cookie, "/logout");
  EXPECT_EQ(logout_page.status, 200);
}

// The page data hands the whole account record, stored hash included, to
// every template: no page may print it.
TEST(Accounts, NoPageShowsTheStoredPasswordHash) {
  World w;
  REQUIRE_WORLD(w);
  ASSERT_EQ(w.Register("hal", "password1").status, 303);
  const std::string hash = w.QueryValue("SELECT password FROM accounts WHERE username = 'hal'").value_or("");
  ASSERT_TRUE(hash.starts_with("$argon2id$")) << hash;
  const std::string derived_key = hash.substr(hash.rfind('$') + 1);
  ASSERT_FALSE(derived_key.empty());
  const std::string cookie = w.Login("hal", "password1");
  ASSERT_FALSE(cookie.empty());

  struct Page {
    std::string method, path, form;
  } pages[] = {
      {"GET", "/", ""},
      {"POST", "/", ""},
      {"GET", "/login", ""},
      {"POST", "/login", "username=hal&password=x"},  // the form again, with errors
      {"GET", "/register", ""},
      {"POST", "/register", "username=&password="},
      {"GET", "/logout", ""},
      {"GET", "/account", ""},
      {"GET", "/subscribe", ""},
      {"POST", "/subscribe", ""},
  };
  for (const auto& page : pages) {
    SCOPED_TRACE(page.method + " " + page.path);
    auto r =
        harness::Request(w.port(), page.method, page.path,
                         {"Cookie: " + cookie, "Content-Type: application/x-www-form-urlencoded"}, page.form);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body.find("$argon2id$"), std::string::npos);
    EXPECT_EQ(r.body.find(derived_key), std::string::npos);
  }
  // The pages above were rendered for the signed-in account.
  EXPECT_NE(w.GetAs(cookie, "/account").body.find("hal"), std::string::npos);
}

TEST(Accounts, DeleteAccount) {
  World w;
  REQUIRE_WORLD(w);
  ASSERT_EQ(w.Register("erin", "password1").status, 303);
  std::string customer = w.QueryValue("SELECT stripe_id FROM accounts WHERE username = 'erin'").value_or("");
  std::string id = w.QueryValue("SELECT id FROM accounts WHERE username = 'erin'").value_or("");
  std::string cookie = w.Login("erin", "password1");
  auto r = w.PostAs(cookie, "/deleteaccount");
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(r.Header("Location"), "/");
  EXPECT_EQ(r.body, "");
  std::string cleared = harness::SessionCookie(r);
  EXPECT_FALSE(cleared.empty());
  EXPECT_EQ(w.QueryValue("SELECT count(*) FROM accounts"), "0");
  EXPECT_EQ(CountMessages(w, "Deleting account with id  " + id), 1);
  auto customers = w.Stripe("GET", "/_test/customers");
  EXPECT_EQ(customers.dump().find(customer), std::string::npos) << customers.dump();
  EXPECT_EQ(w.GetAs(cleared, "/account").status, 303);
  EXPECT_EQ(w.GetAs(cookie, "/account").status, 303);  // the old cookie names a gone account
}

TEST(Accounts, TemplatesThatFailAnswer500AndTheServerGoesOn) {
  World w(harness::Env{}, /*link_site_files=*/false);
  REQUIRE_WORLD(w);
  namespace fs = std::filesystem;
  fs::create_directory(fs::path(w.site().dir()) / "ui");
  for (auto [path, status] : {std::pair{"/login", 500}, std::pair{"/register", 500}, std::pair{"/", 500}}) {
    auto r = harness::Get(w.port(), path);
    EXPECT_EQ(r.status, status) << path;
    EXPECT_EQ(r.body, "Internal Server Error\n") << path;
  }
  EXPECT_TRUE(w.site().process().Running());
  ASSERT_TRUE(w.site().process().WaitForLine("ui/base.html"));

  // An edited template is served at the next request.
  fs::copy(fs::path(harness::SourceDir()) / "ui", fs::path(w.site().dir()) / "ui",
           fs::copy_options::overwrite_existing | fs::copy_options::recursive);
  EXPECT_EQ(harness::Get(w.port(), "/login").status, 200);
  {
    std::ofstream(fs::path(w.site().dir()) / "ui" / "login.html")
        << "{% block content %}<p>edited login</p>{% endblock %}";
  }
  EXPECT_NE(harness::Get(w.port(), "/login").body.find("edited login"), std::string::npos);
  // On a connection kept alive too, edit after edit.
  harness::Connection kept(w.port());
  for (const char* text : {"edited again", "and again"}) {
    {
      std::ofstream(fs::path(w.site().dir()) / "ui" / "login.html")
          << "{% block content %}" << text << "{% endblock %}";
    }
    ASSERT_TRUE(kept.Send("GET /login HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto page = kept.Read();
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find(text), std::string::npos) << text;
  }
  { std::ofstream(fs::path(w.site().dir()) / "ui" / "login.html") << "{% if %}broken"; }
  EXPECT_EQ(harness::Get(w.port(), "/login").status, 500);
  EXPECT_EQ(harness::PostForm(w.port(), "/login", "username=&password=").status, 500);
  EXPECT_TRUE(w.site().process().Running());
}

}  // namespace
