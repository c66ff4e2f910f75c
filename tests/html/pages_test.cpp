// The site's real pages: each parses with the layout and renders for an
// anonymous and a signed-in visitor.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "html/template.hpp"

namespace html {
namespace {

using nlohmann::json;

// The data of a visitor without a session: user id 0, null FormErrors and a blank account. It has
// no StripeJSURL, PricingTableID or PublishableKey, and subscribe_stripe.html is rendered from it
// too, so that template must cope with their absence.
json Anonymous() {
  return {{"AuthenticatedUser", 0},
          {"FormErrors", nullptr},
          {"Account",
           {{"ID", 0},
            {"Username", ""},
            {"Password", ""},
            {"Color", 0},
            {"Firstname", ""},
            {"Lastname", ""},
            {"Email", ""},
            {"Created", "0001-01-01 00:00:00 +0000 UTC"},
            {"StripeID", ""}}},
          {"Prices", json::array()},
          {"ClientSecret", ""},
          {"ActiveSubscription", false}};
}

// Starts from the anonymous record and replaces the whole account. The names hold <, & and ' on
// purpose, so that a template which skips escaping changes the output the tests compare.
json SignedIn() {
  json d = Anonymous();
  d["AuthenticatedUser"] = 7;
  d["Account"] = {{"ID", 7},
                  {"Username", "ann<b>"},
                  {"Password", "$argon2id$v=19$..."},
                  {"Color", 3},
                  {"Firstname", "Ann & Co"},
                  {"Lastname", "O'Neil"},
                  {"Email", "ann@example.com"},
                  {"Created", "2024-05-01 10:00:00 +0200"},
                  {"StripeID", "cus_123"}};
  return d;
}

// The layout goes first in the list, then the page. A failure comes back as text instead of the
// page, so a check that something is absent would also pass on an error; pair it with one that
// expects real content.
std::string RenderPage(const std::string& page, const json& data) {
  const std::string ui = std::string(SITE_ROOT) + "/ui/";
  auto set = ParseFiles({ui + "base.html", ui + page});
  if (!set) return "parse error: " + set.error().text();
  auto out = set->Execute(data);
  if (!out) return "execute error: " + out.error().text();
  return *out;
}

// Text content of the element with the given id, up to its first child tag.
std::string TextOf(const std::string& html, const std::string& id) {
  // The closing quote is part of the search, so "username" does not match id="username-error". For
  // <p id="greeting">Hi</p>, the text starts after the next '>' and ends before the next '<',
  // giving "Hi". Entities are not decoded, so callers expect "&lt;" where the data had '<'.
  // "<missing>" cannot be mistaken for real text, which never contains '<'.
  const auto at = html.find("id=\"" + id + "\"");
  if (at == std::string::npos) return "<missing>";
  const auto start = html.find('>', at) + 1;
  return html.substr(start, html.find('<', start) - start);
}

bool Has(const std::string& html, const std::string& part) { return html.find(part) != std::string::npos; }

const char* const kPages[] = {"index.html",    "login.html",   "logout.html",
                              "register.html", "account.html", "subscribe_stripe.html",
                              "forgot.html",   "reset.html"};

TEST(Pages, EveryPageRendersWithTheLayoutAndNavigation) {
  for (const char* page : kPages) {
    SCOPED_TRACE(page);
    const std::string anon = RenderPage(page, Anonymous());
    const std::string user = RenderPage(page, SignedIn());
    for (const std::string* out : {&anon, &user}) {
      // rfind with position 0 matches only at the very start, so this is a prefix test. An error
      // text from RenderPage fails here, and the assertion ends the whole test, leaving later
      // pages untried.
      ASSERT_EQ(out->rfind("<!DOCTYPE html>", 0), 0u) << *out;  // content sniffing sees HTML
      EXPECT_TRUE(Has(*out, "<meta name=\"viewport\""));
      EXPECT_TRUE(Has(*out, "<link rel=\"stylesheet\" href=\"/static/css/main.css\">"));
      EXPECT_TRUE(Has(*out, "</html>"));
      EXPECT_TRUE(Has(*out, "· Player Hub</title>"));
      // Template delimiters left in the output would mean that part of a page was sent as source
      // instead of being evaluated.
      EXPECT_FALSE(Has(*out, "{{") || Has(*out, "{%") || Has(*out, "{#"));
    }
    EXPECT_TRUE(Has(anon, "id=\"nav-login\"") && Has(anon, "id=\"nav-register\""));
    EXPECT_FALSE(Has(anon, "id=\"nav-logout\"") || Has(anon, "id=\"nav-account\""));
    EXPECT_TRUE(Has(user, "id=\"nav-account\"") && Has(user, "id=\"nav-subscribe\"") &&
                Has(user, "id=\"nav-logout\""));
    EXPECT_FALSE(Has(user, "id=\"nav-login\""));
    // The signed-in record holds markup in its texts; none of it survives.
    EXPECT_FALSE(Has(user, "ann<b>"));
  }
}

TEST(Pages, HomeGreetsAndShowsSubscription) {
  const std::string anon = RenderPage("index.html", Anonymous());
  EXPECT_EQ(TextOf(anon, "greeting"), "Welcome, player!");
  // Searches for the bare name without id=, so any mention of the status in the anonymous page
  // fails, not only the element itself.
  EXPECT_FALSE(Has(anon, "subscription-status"));

  json user = SignedIn();
  const std::string none = RenderPage("index.html", user);
  EXPECT_TRUE(Has(none, "Ann &amp; Co")) << none;
  EXPECT_EQ(TextOf(none, "username"), "ann&lt;b&gt;");
  EXPECT_EQ(TextOf(none, "subscription-status"), "none");
  EXPECT_TRUE(Has(none, "href=\"/subscribe\" id=\"subscribe-link\""));

  // The same record is changed step by step, so the subscription stays active in the blank first
  // name case below.
  user["ActiveSubscription"] = true;
  const std::string active = RenderPage("index.html", user);
  EXPECT_EQ(TextOf(active, "subscription-status"), "active");
  EXPECT_FALSE(Has(active, "id=\"subscribe-link\""));

  // With no first name the greeting falls back to the username, still escaped. The '!' in the
  // expected text ties the match to the greeting, since the username element alone would satisfy a
  // search for the name.
  user["Account"]["Firstname"] = "";
  EXPECT_TRUE(Has(RenderPage("index.html", user), "ann&lt;b&gt;!"));
}

TEST(Pages, LoginAndRegisterShowFormErrors) {
  for (const char* page : {"login.html", "register.html"}) {
    SCOPED_TRACE(page);
    const std::string clean = RenderPage(page, Anonymous());
    // The conversion to std::string makes == compare characters; two const char* would compare
    // addresses.
    const std::string action = std::string(page) == "login.html" ? "/login" : "/register";
    EXPECT_TRUE(Has(clean, "method=\"post\" action=\"" + action + "\""));
    EXPECT_TRUE(Has(clean, "<label for=\"username\">") && Has(clean, "<label for=\"password\">"));
    // The login's name field offers passkeys in the browser's autofill too.
    const std::string autocomplete = page == std::string("login.html") ? "username webauthn" : "username";
    EXPECT_TRUE(Has(clean, "name=\"username\" autocomplete=\"" + autocomplete + "\""));
    EXPECT_TRUE(Has(clean, "type=\"password\" id=\"password\" name=\"password\""));
    EXPECT_FALSE(Has(clean, "generic-error") || Has(clean, "field-error"));

    json bad = Anonymous();
    // The user id is set while the account stays blank, so the errors are checked on a page
    // rendered for a signed-in visitor.
    bad["AuthenticatedUser"] = 7;
    // Each key names the element that shows its message: "username" appears in the element with id
    // "username-error", and "generic" in "generic-error".
    bad["FormErrors"] = {{"username", "This field cannot be blank"},
                         {"password", "This field is too short (the minimum is 8 characters)"},
                         {"generic", "Email or Password is incorrect"}};
    const std::string shown = RenderPage(page, bad);
    EXPECT_EQ(TextOf(shown, "generic-error"), "Email or Password is incorrect");
    EXPECT_EQ(TextOf(shown, "username-error"), "This field cannot be blank");
    EXPECT_EQ(TextOf(shown, "password-error"), "This field is too short (the minimum is 8 characters)");
    EXPECT_TRUE(Has(shown, "<p class=\"field-error\" id=\"username-error\">"));
    // Besides showing the message, the input must be marked invalid and point at the message's id,
    // which lets assistive technology read the two together. Renaming the id in the template means
    // changing both places.
    EXPECT_TRUE(Has(shown, "aria-invalid=\"true\" aria-describedby=\"password-error\""));
  }
  const std::string reg = RenderPage("register.html", Anonymous());
  for (const char* field : {"firstname", "lastname", "email"})
    EXPECT_TRUE(Has(reg, std::string("name=\"") + field + "\"")) << field;
  EXPECT_TRUE(Has(reg, "autocomplete=\"new-password\""));
}

TEST(Pages, LogoutAndAccountForms) {
  const std::string logout = RenderPage("logout.html", SignedIn());
  EXPECT_TRUE(Has(logout, "<form method=\"post\" action=\"/logout\""));
  EXPECT_EQ(TextOf(logout, "username"), "ann&lt;b&gt;");

  const std::string account = RenderPage("account.html", SignedIn());
  EXPECT_EQ(TextOf(account, "account-username"), "ann&lt;b&gt;");
  EXPECT_EQ(TextOf(account, "account-firstname"), "Ann &amp; Co");
  // The apostrophe is expected as a numeric entity, because TextOf returns the page source and not
  // what a browser displays.
  EXPECT_EQ(TextOf(account, "account-lastname"), "O&#39;Neil");
  EXPECT_EQ(TextOf(account, "account-email"), "ann@example.com");
  EXPECT_EQ(TextOf(account, "account-created"), "2024-05-01 10:00:00 +0200");
  EXPECT_TRUE(Has(account, "href=\"/subscribe\"") && Has(account, "href=\"/managebilling\""));
  EXPECT_TRUE(Has(account, "<form method=\"post\" action=\"/deleteaccount\""));
  // The required attribute keeps a browser from submitting the deletion form until the box is
  // ticked; the value "yes" is what the form then sends as confirm_delete.
  EXPECT_TRUE(
      Has(account, "type=\"checkbox\" id=\"confirm-delete\" name=\"confirm_delete\" value=\"yes\" required"));
  EXPECT_FALSE(Has(account, "argon2"));  // the stored hash is never shown
}

TEST(Pages, SubscribeEmbedsThePricingTableOfTheSettings) {
  json user = SignedIn();
  // The quote and angle bracket would end the attribute and its tag if written raw. The expected
  // output below has them as &#34;&gt;&lt;, which keeps the whole value inside the attribute.
  user["ClientSecret"] = "cuss_secret_\"><x";
  // In a script's src only the & between the parameters changes, to &amp;; the scheme, port and
  // path must come through untouched or the script would not load.
  user["StripeJSURL"] = "http://127.0.0.1:9/v3/pricing-table.js?a=1&b=2";
  user["PricingTableID"] = "prctbl_1Ab";
  user["PublishableKey"] = "pk_test_\"x";
  const std::string page = RenderPage("subscribe_stripe.html", user);
  EXPECT_TRUE(
      Has(page, "<script async src=\"http://127.0.0.1:9/v3/pricing-table.js?a=1&amp;b=2\"></script>"));
  EXPECT_TRUE(Has(page, "<stripe-pricing-table id=\"pricing-table\""));
  EXPECT_TRUE(Has(page, "pricing-table-id=\"prctbl_1Ab\""));
  EXPECT_TRUE(Has(page, "publishable-key=\"pk_test_&#34;x\""));
  EXPECT_TRUE(Has(page, "customer-session-client-secret=\"cuss_secret_&#34;&gt;&lt;x\""));
  EXPECT_FALSE(Has(page, "pricing-unavailable"));

  // No customer session, or no table configured: the page says the plans cannot be shown.
  json without_secret = user, without_table = user;
  // Each copy empties one setting and keeps the other, so either gap alone must bring up the
  // notice. The table element is expected beside the notice, not replaced by it.
  without_secret["ClientSecret"] = "";
  without_table["PricingTableID"] = "";
  for (const json& data : {without_secret, without_table}) {
    const std::string failed = RenderPage("subscribe_stripe.html", data);
    EXPECT_TRUE(Has(failed, "id=\"pricing-unavailable\"")) << data.dump();
    EXPECT_TRUE(Has(failed, "<stripe-pricing-table id=\"pricing-table\"")) << data.dump();
  }
}

}  // namespace
}  // namespace html
