// The Stripe client against the fake Stripe over real HTTP on loopback.
#include <functional>
#include <set>
#include <thread>

#include "billing/stripe_errors.hpp"
#include "fake_stripe_fixture.hpp"
#include "support/ports.hpp"

namespace {

using nlohmann::json;

// A result reduced to its success or error.
template <class T>
err::Result<void> Done(const err::Result<T>& result) {
  // Only the value is dropped. The error goes on with its code and text, so operations with
  // different result types can share one table and still be checked in full.
  if (!result) return err::Fail(result.error());
  return err::Ok();
}

// The one recorded call, after checking the headers every Stripe call carries.
json OnlyCall(const json& calls) {
  // The ASSERT macros need a function that returns void, so the count is looked at twice: once to
  // record the failure, and once to leave before calls[0] is read from an empty list.
  EXPECT_EQ(calls.size(), 1u) << calls.dump();
  if (calls.size() != 1) return json::object();
  const json& call = calls[0];
  // The empty default turns a missing header into an ordinary mismatch instead of an exception
  // from the JSON library.
  EXPECT_EQ(call["headers"].value("authorization", ""), std::string("Bearer ") + kTestKey);
  EXPECT_EQ(call["headers"].value("stripe-version", ""), "2024-04-10");
  // This holds for GET and DELETE as well, although the cases below expect no body from them.
  EXPECT_EQ(call["headers"].value("content-type", ""), "application/x-www-form-urlencoded");
  return call;
}

TEST_F(FakeStripeTest, RequestsCarryTheDocumentedShape) {
  auto customer = client_->CreateCustomer("Ann Lee", "ann+1@example.com");
  ASSERT_TRUE(customer) << customer.error().text();
  json call = OnlyCall(Calls());
  EXPECT_EQ(call["method"], "POST");
  EXPECT_EQ(call["path"], "/v1/customers");
  // In form encoding a space becomes "+", so a real "+" must be sent as %2B or the server would
  // read it as a space; "@" becomes %40.
  EXPECT_EQ(call["body"], "name=Ann+Lee&email=ann%2B1%40example.com");
  // Only the presence of a key is checked here. That a repeated request carries the same key is
  // checked in the retry test.
  EXPECT_FALSE(call["headers"].value("idempotency-key", "").empty());
  const std::string id = customer->ID;

  // The call is kept as a function so that the loop can clear the fake's log just before running
  // it. The path and body are compared exactly as sent, with their escapes.
  struct Case {
    const char* what;
    std::function<err::Result<void>()> run;
    std::string method, path, body;
    bool idempotency_key;
  };
  // The cases run in order and share one customer, so the update comes after the delete that
  // removed it. That does no harm, because only the recorded request is compared and not the
  // answer.
  const std::vector<Case> cases = {
      {"empty texts are sent as empty values", [&] { return Done(client_->CreateCustomer("", "")); }, "POST",
       "/v1/customers", "name=&email=", true},
      {"nested keys keep literal brackets", [&] { return Done(client_->CreateCustomerSession(id)); }, "POST",
       "/v1/customer_sessions", "customer=" + id + "&components[pricing_table][enabled]=true", true},
      {"the return URL is form-escaped",
       [&] { return Done(client_->CreateBillingPortalSession(id, "http://localhost:4000/account?a=1&b=2")); },
       "POST", "/v1/billing_portal/sessions",
       "customer=" + id + "&return_url=http%3A%2F%2Flocalhost%3A4000%2Faccount%3Fa%3D1%26b%3D2", true},
      {"an id in the path is escaped as a query component",
       [&] { return Done(client_->GetSubscription("sub a/b?c&d%")); }, "GET",
       "/v1/subscriptions/sub+a%2Fb%3Fc%26d%25", "", false},
      {"an invoice's id is escaped the same way", [&] { return Done(client_->GetInvoice("in a/b?c")); },
       "GET", "/v1/invoices/in+a%2Fb%3Fc", "", false},
      {"delete sends no body", [&] { return client_->DeleteCustomer(id); }, "DELETE", "/v1/customers/" + id,
       "", false},
      {"an update sends the name and the e-mail address",
       [&] { return client_->UpdateCustomer(id, "Ann Lee-Ray", "ann+2@example.org"); }, "POST",
       "/v1/customers/" + id, "name=Ann+Lee-Ray&email=ann%2B2%40example.org", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // OnlyCall wants exactly one entry, so the calls of earlier cases have to go first. Clearing
    // the log leaves the customer made above in place.
    Control("DELETE", "/_test/calls");
    (void)c.run();  // only the request's shape matters here; the fake knows no "sub a/b?c&d%"
    call = OnlyCall(Calls());
    EXPECT_EQ(call["method"], c.method);
    EXPECT_EQ(call["path"], c.path);
    EXPECT_EQ(call["body"], c.body);
    EXPECT_EQ(call["headers"].contains("idempotency-key"), c.idempotency_key);
  }
}

TEST_F(FakeStripeTest, ABaseWithATrailingSlashGivesCleanPaths) {
  // Joining the base and the path as they stand would give "//v1/customers", so the client has to
  // deal with the extra slash.
  client_ = Client(base_ + "/");
  ASSERT_TRUE(client_->CreateCustomer("a", "b"));
  EXPECT_EQ(Calls()[0]["path"], "/v1/customers");
}

TEST_F(FakeStripeTest, OperationsReadTheirResults) {
  auto customer = client_->CreateCustomer("Bo", "bo@example.com");
  ASSERT_TRUE(customer) << customer.error().text();
  EXPECT_TRUE(customer->ID.starts_with("cus_"));
  EXPECT_EQ(Control("GET", "/_test/customers")[customer->ID]["email"], "bo@example.com");

  auto session = client_->CreateCustomerSession(customer->ID);
  ASSERT_TRUE(session) << session.error().text();
  EXPECT_TRUE(session->ClientSecret.starts_with("cuss_secret_"));

  // The angle brackets test two steps at once: the URL must survive form encoding on the way to
  // the fake, and the page must then show it with the brackets as HTML entities.
  auto portal = client_->CreateBillingPortalSession(customer->ID, "http://site.test/account?x=<1>");
  ASSERT_TRUE(portal) << portal.error().text();
  ASSERT_TRUE(portal->URL.starts_with(base_ + "/portal/bps_")) << portal->URL;
  auto page = http_.Do({"GET", portal->URL, {}, ""});
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("href=\"http://site.test/account?x=&lt;1&gt;\""), std::string::npos)
      << page->body;

  // The subscription is planted through a control with a status of its own, so the "trialing" read
  // back must come from the fake's answer.
  Control("POST", "/_test/subscriptions",
          {{"id", "sub_trial"}, {"customer", customer->ID}, {"status", "trialing"}});
  auto subscription = client_->GetSubscription("sub_trial");
  ASSERT_TRUE(subscription) << subscription.error().text();
  EXPECT_EQ(subscription->ID, "sub_trial");
  EXPECT_EQ(subscription->Status, "trialing");

  ASSERT_TRUE(client_->UpdateCustomer(customer->ID, "Bo Ng", "ng@example.org"));
  EXPECT_EQ(Control("GET", "/_test/customers")[customer->ID]["name"], "Bo Ng");
  EXPECT_EQ(Control("GET", "/_test/customers")[customer->ID]["email"], "ng@example.org");

  EXPECT_TRUE(client_->DeleteCustomer(customer->ID));
  // Each test starts its own fake, so the one customer made above was the only one and the list is
  // now empty.
  EXPECT_EQ(Control("GET", "/_test/customers").size(), 0u);
  EXPECT_EQ(client_->UpdateCustomer(customer->ID, "a", "b").error().code(), err::Code::kNotFound);
  // The error text is Stripe's error object written compactly with its members in alphabetical
  // order, which is why the code comes before the message and the type.
  EXPECT_EQ(client_->DeleteCustomer(customer->ID).error().text(),
            R"({"code":"resource_missing","message":"No such customer: ')" + customer->ID +
                R"('","type":"invalid_request_error"})");
}

// An empty id would name the list of every such object, and an id longer
// than any of Stripe's is no id: neither is sent.
TEST_F(FakeStripeTest, IdsThatNameNoObjectAreRefusedUnsent) {
  // One byte over the limit is the shortest id that must be refused; the last check of this test
  // uses exactly the limit.
  const std::string long_id(stripe::kMaxObjectIDBytes + 1, 'x');
  // The functions take the id as a view, so the string behind it has to live until the call
  // returns; the loop variable below does.
  const std::vector<std::pair<const char*, std::function<err::Result<void>(std::string_view)>>> operations = {
      {"DeleteCustomer", [&](std::string_view id) { return client_->DeleteCustomer(id); }},
      {"UpdateCustomer", [&](std::string_view id) { return client_->UpdateCustomer(id, "n", "e"); }},
      {"GetSubscription", [&](std::string_view id) { return Done(client_->GetSubscription(id)); }},
      {"GetInvoice", [&](std::string_view id) { return Done(client_->GetInvoice(id)); }},
  };
  for (const auto& [name, run] : operations) {
    for (const std::string& id : {std::string(), long_id}) {
      SCOPED_TRACE(std::string(name) + " with an id of " + std::to_string(id.size()) + " bytes");
      const auto outcome = run(id);
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error().code(), err::Code::kInvalidArgument);
    }
  }
  // The log is never cleared in this test, so this one check covers all eight calls above, four
  // operations with two ids each. An error code alone would not show that nothing was sent.
  EXPECT_EQ(Calls().size(), 0u);
  // The longest id allowed goes out.
  EXPECT_EQ(client_->GetInvoice(std::string(stripe::kMaxObjectIDBytes, 'x')).error().code(),
            err::Code::kNotFound);
}

TEST_F(FakeStripeTest, AnInvoiceIsReadWithWhatItsMailsTell) {
  // Neither a status nor a page address is planted, so the "open" and the hosted URL expected
  // below are filled in by the fake.
  Control("POST", "/_test/invoices",
          {{"id", "in_1"},
           {"customer", "cus_1"},
           {"subscription", "sub_1"},
           {"amount_due", 1999},
           {"currency", "eur"},
           {"next_payment_attempt", 1801699200},
           {"description", "1 × Yearly"}});
  auto invoice = client_->GetInvoice("in_1");
  ASSERT_TRUE(invoice) << invoice.error().text();
  EXPECT_EQ(invoice->ID, "in_1");
  EXPECT_EQ(invoice->Status, "open");
  EXPECT_EQ(invoice->Customer, "cus_1");
  EXPECT_EQ(invoice->Subscription, "sub_1");
  EXPECT_EQ(invoice->AmountDue, 1999);
  EXPECT_EQ(invoice->Currency, "eur");
  EXPECT_EQ(invoice->NextPaymentAttempt, std::chrono::sys_seconds{std::chrono::seconds{1801699200}});
  EXPECT_EQ(invoice->Description, "1 × Yearly");
  // The fake's hosted page, which a client pointed at the fake trusts.
  EXPECT_EQ(invoice->HostedInvoiceURL, base_ + "/invoices/in_1");
  EXPECT_TRUE(client_->TrustsInvoicePage(invoice->HostedInvoiceURL));
  EXPECT_EQ(client_->GetInvoice("in_2").error().code(), err::Code::kNotFound);

  // Expanded references, and members Stripe leaves null.
  Fail({{"path", "/v1/invoices/*"},
        {"status", 200},
        {"raw", R"({"id":"in_3","customer":{"id":"cus_3"},"subscription":null,"amount_due":0,)"
                R"("currency":"jpy","status":"paid","next_payment_attempt":null,"hosted_invoice_url":null})"},
        {"count", 1}});
  auto paid = client_->GetInvoice("in_3");
  ASSERT_TRUE(paid) << paid.error().text();
  // A reference may arrive as a plain id or as a whole object; from the object only its id is
  // kept. A null reference or address reads as empty text, as does the description, which this
  // answer leaves out altogether.
  EXPECT_EQ(paid->Customer, "cus_3");
  EXPECT_EQ(paid->Subscription, "");
  EXPECT_EQ(paid->NextPaymentAttempt, std::nullopt);
  EXPECT_EQ(paid->HostedInvoiceURL, "");
  EXPECT_EQ(paid->Description, "");

  // Each text is added to an object that is otherwise fine. The first two rows repeat
  // "amount_due", so the later, odd value has to win over the 5 for the row to be refused.
  for (const char* members : {R"("amount_due":"5")", R"("amount_due":1.5)", R"("currency":5)",
                              R"("hosted_invoice_url":{})", R"("next_payment_attempt":"soon")"}) {
    SCOPED_TRACE(members);
    Fail({{"path", "/v1/invoices/*"},
          {"status", 200},
          {"raw", std::string(R"({"id":"in_4","amount_due":5,)") + members + "}"},
          {"count", 1}});
    // The status is 200, so the error can come only from reading the members. A value of the wrong
    // type fails the whole call and is not replaced by a default.
    auto odd = client_->GetInvoice("in_4");
    ASSERT_FALSE(odd);
    EXPECT_EQ(odd.error().code(), err::Code::kInternal);
  }
}

// A player is sent only to Stripe's own invoice pages over HTTPS, or, while
// the client talks to a fake, to pages under the fake's address.
TEST(StripeInvoicePages, OnlyStripesHostsOrTheConfiguredFake) {
  // No server is started for either client, because the check needs only the URL and the
  // configured base. The fake's base ends in a slash here, which must not change the outcome.
  const auto live = FakeStripeTest::Client("https://api.stripe.com");
  const auto fake = FakeStripeTest::Client("http://127.0.0.1:4242/");
  // Many refused rows are near misses. Port 42420 begins with the text of 4242, so comparing bare
  // prefixes would let it through. The other rows put Stripe's host name into a longer host, a
  // query or a comment, or add a user, a port, a space or too much length.
  const struct {
    std::string url;
    bool live, fake;
  } cases[] = {
      {"https://invoice.stripe.com/i/acct_1/test_YWNjdA", true, false},
      {"https://pay.stripe.com/invoice/acct_1/invst_1", true, false},
      {"http://invoice.stripe.com/i/acct_1/x", false, false},
      {"https://invoice.stripe.com.evil.example/i/x", false, false},
      {"https://evil.example/?invoice.stripe.com", false, false},
      {"https://user@invoice.stripe.com/i/x", false, false},
      {"https://invoice.stripe.com:8443/i/x", false, false},
      {"https://api.stripe.com/i/x", false, false},
      {"javascript:alert(1)//invoice.stripe.com", false, false},
      {"https://invoice.stripe.com/i/x y", false, false},
      {"https://invoice.stripe.com/i/" + std::string(2100, 'x'), false, false},
      {"http://127.0.0.1:4242/invoices/in_1", false, true},
      {"http://127.0.0.1:42420/invoices/in_1", false, false},
      {"http://127.0.0.1:4242", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    // Cutting the text keeps the URL of more than 2100 characters from flooding the failure
    // message.
    SCOPED_TRACE(c.url.substr(0, 80));
    EXPECT_EQ(live->TrustsInvoicePage(c.url), c.live);
    // A client set to a fake accepts the fake's pages in addition to Stripe's own, so either
    // column is enough.
    EXPECT_EQ(fake->TrustsInvoicePage(c.url), c.fake || c.live);
  }
}

TEST_F(FakeStripeTest, StripeErrorObjectsBecomeCompactJsonTexts) {
  // The message shows the id with its space and slash, so the fake has undone the escapes that the
  // client put into the path.
  auto missing = client_->GetSubscription("sub a/b");
  EXPECT_EQ(
      missing.error().text(),
      R"({"code":"resource_missing","message":"No such subscription: 'sub a/b'","type":"invalid_request_error"})");
  EXPECT_EQ(missing.error().code(), err::Code::kNotFound);

  // With a count of 1 the failure is used up by the next matching call. A 402 is not tried again
  // here, so that single answer is the one the caller sees.
  Fail({{"path", "/v1/customer_sessions"},
        {"status", 402},
        {"count", 1},
        {"error",
         {{"type", "card_error"},
          {"message", "Your card was declined."},
          {"code", "card_declined"},
          {"decline_code", "generic_decline"}}}});
  auto session = client_->CreateCustomerSession("cus_any");
  // The members were given in another order and come out sorted, with the decline code kept, so
  // the text does not depend on how the answer was laid out.
  EXPECT_EQ(
      session.error().text(),
      R"({"code":"card_declined","decline_code":"generic_decline","message":"Your card was declined.","type":"card_error"})");
  EXPECT_EQ(session.error().code(), err::Code::kInvalidArgument);
}

TEST_F(FakeStripeTest, TheSecretKeyNeverAppearsInAnError) {
  const std::string wrong = "sk_test_WrongKeyThatMustStaySecret";
  // The fake still expects the key it was started with, so replacing only the client makes every
  // request carry a wrong one.
  client_ = Client(base_, wrong);
  auto customer = client_->CreateCustomer("a", "b");
  ASSERT_FALSE(customer);
  EXPECT_EQ(customer.error().code(), err::Code::kPermissionDenied);
  EXPECT_NE(customer.error().text().find("api_key_invalid"), std::string::npos) << customer.error().text();
  EXPECT_EQ(customer.error().text().find(wrong), std::string::npos);
}

// Every operation, reduced to its success or error.
using Operation = std::function<err::Result<void>(const stripe::Client&)>;
// The client is passed in, so the same table serves tests with and without a running fake. The ids
// need not exist, because the tests using the table make every call fail before an object would
// matter.
const std::vector<std::pair<const char*, Operation>> kAllOperations = {
    {"CreateCustomer", [](const stripe::Client& c) { return Done(c.CreateCustomer("n", "e")); }},
    {"DeleteCustomer", [](const stripe::Client& c) { return c.DeleteCustomer("cus_x"); }},
    {"CreateCustomerSession", [](const stripe::Client& c) { return Done(c.CreateCustomerSession("cus_x")); }},
    {"CreateBillingPortalSession",
     [](const stripe::Client& c) { return Done(c.CreateBillingPortalSession("cus_x", "http://r")); }},
    {"GetSubscription", [](const stripe::Client& c) { return Done(c.GetSubscription("sub_x")); }},
    {"GetInvoice", [](const stripe::Client& c) { return Done(c.GetInvoice("in_x")); }},
};

TEST(StripeTransport, AClosedPortIsUnavailableWithCurlsMessage) {
  const int closed_port = testsupport::FreePort();  // nothing listens there
  const auto client = FakeStripeTest::Client("http://127.0.0.1:" + std::to_string(closed_port));

  for (const auto& [name, run] : kAllOperations) {
    SCOPED_TRACE(name);
    const auto outcome = run(*client);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().code(), err::Code::kUnavailable);
    // Leaving out the first letter lets the check match both "Connect" and "connect", whichever
    // way the message is worded.
    EXPECT_NE(outcome.error().text().find("onnect"), std::string::npos) << outcome.error().text();
    EXPECT_EQ(outcome.error().text().find(kTestKey), std::string::npos);
  }
}

TEST_F(FakeStripeTest, AnswersOfTheWrongShapeGiveClearErrors) {
  // The status decides which complaint is made: an error status must bring an error object, while
  // a success must bring a JSON object. The last row is valid JSON and is still refused, being an
  // array.
  const struct {
    int status;
    const char* raw;
    const char* error;
  } cases[] = {
      {400, "<html>Bad request</html>", "stripe: answer with status 400 carries no Stripe error object"},
      {404, R"({"error":"a text, not an object"})",
       "stripe: answer with status 404 carries no Stripe error object"},
      {200, "<html>It works!</html>", "stripe: answer is not a JSON object"},
      {200, "[1,2,3]", "stripe: answer is not a JSON object"},
  };
  for (const auto& c : cases) {
    for (const auto& [name, run] : kAllOperations) {
      SCOPED_TRACE(std::string(name) + " answered " + c.raw);
      // One failure per call is enough because none of these statuses is tried again without
      // advice. A second attempt would get past the failure and reach the fake's normal answer.
      Fail({{"path", "/v1/*"}, {"status", c.status}, {"raw", c.raw}, {"count", 1}});
      const auto outcome = run(*client_);
      ASSERT_FALSE(outcome);
      // The text is the same for every operation, even for DeleteCustomer, which returns no value:
      // its answer has to be a JSON object too.
      EXPECT_EQ(outcome.error().text(), c.error);
    }
  }
  // A member of the wrong type is as bad as a missing one.
  Fail({{"path", "/v1/subscriptions/*"},
        {"status", 200},
        {"raw", R"({"id":"sub_1","status":7})"},
        {"count", 1}});
  auto subscription = client_->GetSubscription("sub_1");
  ASSERT_FALSE(subscription);
  EXPECT_EQ(subscription.error().text(), R"(stripe: answer has no text member "status")");
  EXPECT_EQ(subscription.error().code(), err::Code::kInternal);
}

// The dates the pages show are read as Unix times within what PostgreSQL and
// the pages can hold; anything else is an answer that makes no sense.
TEST_F(FakeStripeTest, SubscriptionDatesAreReadWithinLimits) {
  using std::chrono::seconds;
  using std::chrono::sys_seconds;
  Fail({{"path", "/v1/subscriptions/*"},
        {"status", 200},
        {"raw", R"({"id":"sub_1","status":"active","current_period_end":1801699200,)"
                R"("cancel_at_period_end":true,"cancel_at":1801699200,"trial_end":null})"},
        {"count", 1}});
  auto ending = client_->GetSubscription("sub_1");
  ASSERT_TRUE(ending) << ending.error().text();
  EXPECT_EQ(ending->CurrentPeriodEnd, sys_seconds{seconds{1801699200}});
  EXPECT_TRUE(ending->CancelAtPeriodEnd);
  EXPECT_EQ(ending->CancelAt, sys_seconds{seconds{1801699200}});
  // An explicit null reads as no date, just as a member that is left out does in the next answer.
  EXPECT_EQ(ending->TrialEnd, std::nullopt);

  Fail({{"path", "/v1/subscriptions/*"},
        {"status", 200},
        {"raw", R"({"id":"sub_1","status":"active"})"},
        {"count", 1}});
  auto bare = client_->GetSubscription("sub_1");
  ASSERT_TRUE(bare) << bare.error().text();
  EXPECT_EQ(bare->CurrentPeriodEnd, std::nullopt);
  EXPECT_FALSE(bare->CancelAtPeriodEnd);

  // The limits are tested from both sides: -1 is the second before 1970, and 253402300800 is the
  // first second after the year 9999. The largest row, 2^64 - 1, does not fit a signed 64-bit
  // number and would turn into -1 if it were simply converted.
  const struct {
    const char* members;
    const char* error;
  } refused[] = {
      {R"("current_period_end":"1801699200")",
       R"(stripe: answer's "current_period_end" is not a Unix time between 1970 and 9999)"},
      {R"("trial_end":-1)", R"(stripe: answer's "trial_end" is not a Unix time between 1970 and 9999)"},
      {R"("cancel_at":253402300800)",
       R"(stripe: answer's "cancel_at" is not a Unix time between 1970 and 9999)"},
      {R"("cancel_at":18446744073709551615)",
       R"(stripe: answer's "cancel_at" is not a Unix time between 1970 and 9999)"},
      {R"("current_period_end":1.5)",
       R"(stripe: answer's "current_period_end" is not a Unix time between 1970 and 9999)"},
      {R"("cancel_at_period_end":"true")", R"(stripe: answer's "cancel_at_period_end" is not a boolean)"},
  };
  // The id and status are valid in every row, so the added member is the only thing that can be
  // refused. Its name appears in the error, which tells the rows apart.
  for (const auto& c : refused) {
    Fail({{"path", "/v1/subscriptions/*"},
          {"status", 200},
          {"raw", std::string(R"({"id":"sub_1","status":"active",)") + c.members + "}"},
          {"count", 1}});
    auto subscription = client_->GetSubscription("sub_1");
    ASSERT_FALSE(subscription) << c.members;
    EXPECT_EQ(subscription.error().text(), c.error);
    EXPECT_EQ(subscription.error().code(), err::Code::kInternal);
  }
}

TEST_F(FakeStripeTest, OnlyRepeatableRequestsAreRetried) {
  Control("POST", "/_test/subscriptions", {{"id", "sub_1"}, {"customer", "cus_1"}});
  // The count of 1 makes only the first attempt fail, so the two calls recorded below are the
  // failed one and the retry that succeeded.
  Fail({{"method", "GET"}, {"path", "/v1/subscriptions/sub_1"}, {"status", 500}, {"count", 1}});
  auto subscription = client_->GetSubscription("sub_1");
  EXPECT_TRUE(subscription) << subscription.error().text();
  EXPECT_EQ(subscription->Status, "active");
  EXPECT_EQ(Calls().size(), 2u);

  // A POST is repeated under the same idempotency key, so Stripe creates one
  // customer even when the first answer was lost after the customer was made.
  Control("DELETE", "/_test/calls");
  // With "after" set, the fake carries out the request and only then answers 503. This is the case
  // in which a retry without the key would create a second customer.
  Fail({{"path", "/v1/customers"}, {"status", 503}, {"count", 1}, {"after", true}});
  auto customer = client_->CreateCustomer("Cy", "cy@example.com");
  EXPECT_TRUE(customer) << customer.error().text();
  json calls = Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0]["headers"]["idempotency-key"], calls[1]["headers"]["idempotency-key"]);
  EXPECT_EQ(Control("GET", "/_test/customers").size(), 1u);

  // Attempts are few: a call that keeps failing gives up with Stripe's error.
  Control("DELETE", "/_test/calls");
  // Without a count the failure stays until it is removed, so every attempt meets it and the
  // client stops after the third.
  Fail({{"path", "/v1/customer_sessions"},
        {"status", 500},
        {"error", {{"type", "api_error"}, {"message", "down"}}}});
  auto session = client_->CreateCustomerSession(customer->ID);
  ASSERT_FALSE(session);
  // Members that the error object did not have, such as the code, are left out of the text.
  EXPECT_EQ(session.error().text(), R"({"message":"down","type":"api_error"})");
  EXPECT_EQ(session.error().code(), err::Code::kUnavailable);
  EXPECT_EQ(Calls().size(), 3u);
  Control("DELETE", "/_test/failures");

  // A client error is final, and a DELETE carries no key that would make a repeat safe.
  const std::pair<std::string, std::function<err::Result<void>()>> final_calls[] = {
      {"POST", [&] { return Done(client_->CreateCustomer("a", "b")); }},
      {"DELETE", [&] { return client_->DeleteCustomer(customer->ID); }},
  };
  for (const auto& [method, run] : final_calls) {
    SCOPED_TRACE(method);
    Control("DELETE", "/_test/calls");
    // The pattern ends in a star so that it matches both the list a POST goes to and the single
    // customer a DELETE names. The DELETE gets a 500, which would be tried again on a GET, so its
    // single call shows that the method matters.
    Fail({{"method", method},
          {"path", "/v1/customers*"},
          {"status", method == "POST" ? 400 : 500},
          {"count", 1}});
    EXPECT_FALSE(run());
    EXPECT_EQ(Calls().size(), 1u);
  }
}

// Each call is reported once when it ends, retries included, with the code
// of its error.
TEST_F(FakeStripeTest, TheObserverHearsEachCallOnce) {
  // The observer keeps a reference to this local list, while client_ belongs to the fixture and
  // outlives it. No call may be made through this client once the test body has ended.
  std::vector<stripe::CallReport> reports;
  client_ = std::make_unique<stripe::Client>(stripe::ClientOptions{
      .secret_key = kTestKey,
      .api_base = base_,
      .observer = [&](const stripe::CallReport& r) { reports.push_back(r); },
  });
  auto customer = client_->CreateCustomer("Ann", "ann@example.com");
  ASSERT_TRUE(customer);
  Fail({{"path", "/v1/subscriptions/*"}, {"status", 500}});
  EXPECT_FALSE(client_->GetSubscription("sub_down"));
  // The standing failure has to go first, so that the next call gets the fake's own answer for an
  // unknown id, which is a 404 and is not retried.
  Control("DELETE", "/_test/failures");
  EXPECT_FALSE(client_->GetSubscription("sub_missing"));
  EXPECT_EQ(Calls().size(), 5u);  // the failing call was tried three times

  // Five requests give three reports: one for the customer, one for the three failed attempts
  // together, and one for the missing subscription.
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].operation, stripe::kCreateCustomer);
  EXPECT_EQ(reports[0].failure, std::nullopt);
  EXPECT_EQ(reports[1].operation, stripe::kGetSubscription);
  EXPECT_EQ(reports[1].failure, err::Code::kUnavailable);
  EXPECT_EQ(reports[2].failure, err::Code::kNotFound);
  // The retried call waited out its back-off: its duration covers every attempt.
  EXPECT_GT(reports[1].duration, std::chrono::milliseconds(150 + 300));
  EXPECT_GT(reports[0].duration, std::chrono::nanoseconds(0));
}

// Stripe's own advice decides first; without it 409, 429 and 5xx are tried again.
TEST_F(FakeStripeTest, RetryFollowsStripesAdviceThenTheStatus) {
  // The advice works in both directions: "false" stops a 503 after one attempt, and "true" repeats
  // a 400 three times. It changes only the number of attempts, as the error code still follows
  // from the status.
  const struct {
    int status;
    const char* advice;  // Stripe-Should-Retry, "" for none
    size_t attempts;
    err::Code code;
  } cases[] = {
      {409, "", 3, err::Code::kUnavailable},
      {429, "", 3, err::Code::kUnavailable},
      {500, "", 3, err::Code::kUnavailable},
      {503, "false", 1, err::Code::kUnavailable},
      {400, "true", 3, err::Code::kInvalidArgument},
      {400, "", 1, err::Code::kInvalidArgument},
      {404, "", 1, err::Code::kNotFound},
      {401, "", 1, err::Code::kPermissionDenied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " advice \"" + c.advice + "\"");
    Control("DELETE", "/_test/calls");
    // There is no count, so the failure answers every attempt and the number of recorded calls
    // shows where the client gave up.
    json failure = {{"path", "/v1/subscriptions/*"},
                    {"status", c.status},
                    {"error", {{"type", "invalid_request_error"}, {"message", "no"}}}};
    // The header is added only when the row has advice, because the rows without it must show what
    // the status alone decides.
    if (*c.advice) failure["headers"] = {{"Stripe-Should-Retry", c.advice}};
    Fail(failure);
    auto subscription = client_->GetSubscription("sub_r");
    // The failure is removed before the ASSERT, which may leave the test, and before the next row,
    // whose request would match the same path.
    Control("DELETE", "/_test/failures");
    ASSERT_FALSE(subscription);
    EXPECT_EQ(subscription.error().code(), c.code);
    EXPECT_EQ(Calls().size(), c.attempts);
  }
}

// The code of an error answer: the status first, then Stripe's error type.
TEST(StripeErrorCodes, FromStatusAndErrorType) {
  // The rows with status 400 show where the type counts: authentication_error means permission
  // denied and api_error an internal error, while the others stay invalid arguments. An
  // idempotency_error is unavailable with 409 but an invalid argument with 400, because the status
  // is looked at first.
  const struct {
    long status;
    const char* type;
    err::Code code;
  } cases[] = {
      {429, "rate_limit_error", err::Code::kUnavailable},
      {500, "api_error", err::Code::kUnavailable},
      {503, "", err::Code::kUnavailable},
      {409, "idempotency_error", err::Code::kUnavailable},
      {404, "invalid_request_error", err::Code::kNotFound},
      {401, "invalid_request_error", err::Code::kPermissionDenied},
      {403, "", err::Code::kPermissionDenied},
      {400, "authentication_error", err::Code::kPermissionDenied},
      {400, "invalid_request_error", err::Code::kInvalidArgument},
      {402, "card_error", err::Code::kInvalidArgument},
      {400, "idempotency_error", err::Code::kInvalidArgument},
      {400, "api_error", err::Code::kInternal},
      {400, "", err::Code::kInvalidArgument},
  };
  for (const auto& c : cases)
    EXPECT_EQ(stripe::CodeOfAnswer(c.status, c.type), c.code) << c.status << " " << c.type;
}

TEST_F(FakeStripeTest, ConcurrentCallsShareTheClient) {
  constexpr int kThreads = 4, kCalls = 8;
  // The outer list gets its full size before any thread starts and never grows after that. Each
  // thread appends only to its own inner list, so no lock is needed.
  std::vector<std::vector<std::string>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop goes on changing t while the threads
    // run; ids is shared by reference and must outlive them.
    threads.emplace_back([this, t, &ids] {
      for (int i = 0; i < kCalls; ++i) {
        auto customer = client_->CreateCustomer("user" + std::to_string(t), "u@example.com");
        // A failure is stored as text in place of an id, so the check after the join fails on it
        // and prints the reason.
        ids[t].push_back(customer ? customer->ID : "error: " + customer.error().text());
      }
    });
  }
  // Every thread must have ended before the lists are read, and a std::thread that is destroyed
  // while still joinable would end the program.
  for (auto& thread : threads) thread.join();
  std::set<std::string> unique;
  for (const auto& list : ids) {
    for (const auto& id : list) {
      EXPECT_TRUE(id.starts_with("cus_")) << id;
      unique.insert(id);
    }
  }
  // Four threads with eight calls each must give 32 different ids. Two calls sharing an
  // idempotency key would be taken for one repeated request, and the count would fall short.
  EXPECT_EQ(unique.size(), static_cast<size_t>(kThreads * kCalls));
  EXPECT_EQ(Control("GET", "/_test/customers").size(), static_cast<size_t>(kThreads * kCalls));
}

}  // namespace
