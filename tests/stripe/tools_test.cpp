// The fakestripe and webhook-send programs, run as processes the way scripts use them.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "fake_stripe_fixture.hpp"

// Starts the two programs as child processes and checks what they print, how they exit and which
// HTTP requests they cause. A child's first output line gives either the address a fake listens on
// or the result of a send; requests then go to that address, and the fake's own record of calls
// shows what was delivered. Signatures are recomputed here with OpenSSL rather than taken from the
// programs. Some portal tests use two fakes, one acting as Stripe and one as the receiving site,
// and the site has to be started first because its address is an argument of the other. The last
// tests talk to the fake through the shared fixture and check its control routes and its refusals.
extern char** environ;

namespace {

using nlohmann::json;

// A child process whose standard output is read through a pipe.
class Child {
 public:
  // Takes the arguments by value because posix_spawn wants writable char pointers, and these must
  // stay valid until it returns. args[0] has to be the program's path, since posix_spawn does not
  // search PATH. If the pipe cannot be made, both members stay -1: ReadLine then gives "" after
  // its timeout and Wait gives -1.
  explicit Child(std::vector<std::string> args) {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The file actions run in the child before the program starts: its standard output becomes the
    // pipe's write end, and the read end, which belongs to the parent, is closed there.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    // posix_spawn finds the end of the argument list by this null pointer.
    argv.push_back(nullptr);
    // The child inherits this process's environment. On failure pid_ is put back to -1, so that
    // neither Wait nor the destructor acts on a process that was not started.
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to drop its copy of the write end. While it stays open, a child's exit does
    // not end the stream, and ReadLine would sit out its timeout instead of seeing the end at
    // once.
    close(fds[1]);
    out_ = fds[0];
  }
  ~Child() {
    // The guard matters: kill with -1 would signal every process this user may signal. Wait sets
    // pid_ back to -1, so a child that was already reaped is not signalled through a number the
    // system may have reused.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      // Reaps the child after the signal, so no zombie is left. This blocks until the program has
      // really ended.
      Wait();
    }
    if (out_ >= 0) close(out_);
  }

  // Reads standard output until a newline (or end), waiting at most five seconds.
  std::string ReadLine() {
    std::string line;
    char c;
    // Reads byte by byte so that nothing after the newline is taken from the pipe. The newline is
    // kept in the result; a stream that ends early gives the part read so far, or "".
    while (line.empty() || line.back() != '\n') {
      pollfd ready{out_, POLLIN, 0};
      // The 5000 ms apply to one byte and start afresh with the next. At the end of the stream
      // poll reports the hang-up at once and read returns 0, which ends the loop without waiting.
      if (poll(&ready, 1, 5000) <= 0 || read(out_, &c, 1) != 1) break;
      line += c;
    }
    return line;
  }

  // Waits for the exit and gives the exit status (-1 if it did not exit normally).
  int Wait() {
    int status = 0;
    // Blocks with no time limit, so call it on a program that is about to exit or has been
    // signalled. A second call returns -1, because the first one cleared pid_.
    if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    // WEXITSTATUS has a meaning only after a normal exit, so death by a signal is reported as -1,
    // which no real exit status (0 to 255) can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

// The result of one finished run: the exit status as Wait gives it, and the first line of output
// with its newline, or "" if nothing was printed.
struct Finished {
  int status;
  std::string out;
};

// For programs that end by themselves. The line is read before the wait; a program that prints
// nothing ends the read by exiting, which closes its end of the pipe.
Finished RunToEnd(std::vector<std::string> args) {
  Child child(std::move(args));
  std::string out = child.ReadLine();
  return {child.Wait(), out};
}

// HMAC-SHA256 as lowercase hex: the 32 digest bytes become 64 characters.
std::string HexHmac(const std::string& key, const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest, &length);
  std::string hex;
  // Two digits and the terminating null that snprintf adds. The %02x keeps leading zeros, so the
  // byte 10 becomes "0a" and not "a".
  char byte[3];
  for (unsigned i = 0; i < length; ++i) {
    std::snprintf(byte, sizeof byte, "%02x", digest[i]);
    hex += byte;
  }
  return hex;
}

// Checks "t=<t>,v1=<hex>" against the secret and body; gives t.
long long VerifySignature(const std::string& header, const std::string& secret, const std::string& body) {
  const auto comma = header.find(",v1=");
  EXPECT_TRUE(header.starts_with("t=") && comma != std::string::npos) << header;
  // ASSERT_TRUE cannot be used in a function that returns a value, so the condition is tested
  // again to leave before the positions below are used.
  if (!header.starts_with("t=") || comma == std::string::npos) return 0;
  // For "t=-42,v1=ab" the comma is at 5, so t is the 3 characters from 2, "-42", and the hex
  // starts at 5 + 4 = 9. t stays text for the HMAC because the signature covers the characters as
  // sent, followed by a dot and the body.
  const std::string t = header.substr(2, comma - 2);
  EXPECT_EQ(header.substr(comma + 4), HexHmac(secret, t + "." + body));
  return std::stoll(t);
}

// Gives the first delivery in the record. A test that sends several times therefore clears the
// record before each run, or it would keep looking at the oldest one.
json WebhookCall(const json& calls) {
  for (const auto& call : calls) {
    if (call["path"] == "/webhook") return call;
  }
  ADD_FAILURE() << "no webhook delivery among " << calls.dump();
  return json::object();
}

// Whole seconds since the Unix epoch, the unit of the signature's t and of the event times
// compared with it.
long long Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The base URL of a fake started as a program, from the line it prints; "" if it printed none.
std::string ListeningBase(Child& fake) {
  // The program is started with port 0, so the system picks the port and this line is how the test
  // learns it.
  const std::string line = fake.ReadLine();
  const std::string prefix = "fakestripe listening on ";
  EXPECT_TRUE(line.starts_with(prefix)) << line;
  if (!line.starts_with(prefix)) return "";
  return "http://" + line.substr(prefix.size(), line.size() - prefix.size() - 1);
}

json CallsOf(const httpclient::Client& http, const std::string& base) {
  auto response = http.Do({"GET", base + "/_test/calls", {}, ""});
  EXPECT_TRUE(response.has_value());
  // With false as the last argument, text that is not JSON gives a discarded value instead of an
  // exception. Without a response the result is null, which loops over as an empty list.
  return response ? json::parse(response->body, nullptr, false) : json();
}

// Keeps the deliveries in recorded order and, unlike WebhookCall, accepts that there are none, so
// tests can count them and check their sequence.
std::vector<json> WebhookCalls(const json& calls) {
  std::vector<json> out;
  for (const auto& call : calls) {
    if (call["path"] == "/webhook") out.push_back(call);
  }
  return out;
}

// The fake, run as its program; the webhooks are delivered to it too, since it records every path.
class ToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Waiting for the printed line also makes sure the server is listening before the first
    // request. If this fails, the assertion below keeps the test body from running.
    base_ = ListeningBase(fake_);
    ASSERT_FALSE(base_.empty());
    client_ = FakeStripeTest::Client(base_);
  }

  json Calls() { return CallsOf(http_, base_); }

  // GoogleTest builds a new fixture object for each test, so each gets its own process with its
  // own record and subscriptions. Declared first, it is destroyed last, after the clients that
  // talk to it.
  Child fake_{{FAKESTRIPE_PATH, "--addr", "127.0.0.1:0", "--key", kTestKey}};
  httpclient::Client http_;
  std::string base_;
  std::unique_ptr<stripe::Client> client_;
};

TEST_F(ToolsTest, WebhookSendSignsACheckoutEventAndCreatesItsSubscription) {
  const Finished run = RunToEnd({WEBHOOK_SEND_PATH, "--secret", "whsec_test", "--url", base_ + "/webhook",
                                 "checkout.session.completed", "--customer", "cus_9", "--subscription",
                                 "sub_9", "--session", "cs_9", "--stripe", base_, "--status", "trialing"});
  EXPECT_EQ(run.status, 0);
  // The program prints the status of the site's answer, and an answer of 404 still counts as a
  // completed delivery with exit status 0.
  EXPECT_EQ(run.out, "404\n");  // the fake has no /webhook route, but it records the delivery

  const json call = WebhookCall(Calls());
  const std::string body = call.value("body", "");
  const long long t = VerifySignature(call["headers"].value("stripe-signature", ""), "whsec_test", body);
  // No --timestamp was given, so t has to be the current time; a minute is allowed for slow runs.
  EXPECT_LE(std::abs(Now() - t), 60);
  const json event = json::parse(body, nullptr, false);
  EXPECT_EQ(event["type"], "checkout.session.completed");
  EXPECT_EQ(event["api_version"], "2024-04-10");
  // Comparing the whole object means that an extra field fails the test just as a missing or
  // changed one does.
  EXPECT_EQ(event["data"]["object"], json({{"id", "cs_9"},
                                           {"object", "checkout.session"},
                                           {"customer", "cus_9"},
                                           {"subscription", "sub_9"},
                                           {"mode", "subscription"},
                                           {"payment_status", "paid"},
                                           {"status", "complete"}}));

  // Passing --stripe makes the program create the subscription at the fake as well, with the
  // --status given, so a site that looks it up finds it.
  auto subscription = client_->GetSubscription("sub_9");
  ASSERT_TRUE(subscription) << subscription.error().text();
  EXPECT_EQ(subscription->Status, "trialing");
}

TEST_F(ToolsTest, WebhookSendPostsAFileVerbatimWithTheGivenTimestamp) {
  // The process ID in the name keeps test processes that run at the same time from overwriting
  // each other's file.
  const auto path = std::filesystem::temp_directory_path() / ("event-" + std::to_string(getpid()) + ".json");
  const std::string body = "{\"type\": \"anything\",\n \"odd\": \"bytes \\u00e9\"}\n";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the program opens it.
  std::ofstream(path, std::ios::binary) << body;
  // Also covers the --name=value form of the options, and a negative timestamp, which must be read
  // as a value and not as another option.
  const Finished run = RunToEnd({WEBHOOK_SEND_PATH, "--secret=whsec_other", "--url=" + base_ + "/webhook",
                                 "--file", path.string(), "--timestamp", "-42"});
  std::filesystem::remove(path);
  EXPECT_EQ(run.status, 0);
  const json call = WebhookCall(Calls());
  EXPECT_EQ(call["body"], body);
  EXPECT_EQ(VerifySignature(call["headers"].value("stripe-signature", ""), "whsec_other", body), -42);
}

TEST_F(ToolsTest, WebhookSendSendsSubscriptionLifecycleEventsAndSetsTheStatusAtTheFake) {
  const struct {
    std::string type;
    std::string status;  // --status; empty: none given
    std::string expected;
  } cases[] = {
      {"customer.subscription.created", "", "active"},
      {"customer.subscription.updated", "past_due", "past_due"},
      {"customer.subscription.paused", "", "paused"},
      {"customer.subscription.resumed", "", "active"},
      {"customer.subscription.deleted", "", "canceled"},
      {"customer.subscription.trial_will_end", "", "trialing"},
  };
  // All cases use sub_life at the same fake, so each run has to replace the status the one before
  // it left: "paused" must become "active" again on the resumed event.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // WebhookCall returns the first delivery, so the previous case's one has to go.
    ASSERT_TRUE(http_.Do({"DELETE", base_ + "/_test/calls", {}, ""}));
    std::vector<std::string> args = {WEBHOOK_SEND_PATH,  "--secret",       "whsec_life", "--url",
                                     base_ + "/webhook", "--subscription", "sub_life",   "--customer",
                                     "cus_life",         "--stripe",       base_,        c.type};
    // Goes after the event type, so the program must accept options on both sides of it.
    if (!c.status.empty()) args.insert(args.end(), {"--status", c.status});
    const Finished run = RunToEnd(args);
    EXPECT_EQ(run.status, 0);

    const json call = WebhookCall(Calls());
    const std::string body = call.value("body", "");
    VerifySignature(call["headers"].value("stripe-signature", ""), "whsec_life", body);
    const json event = json::parse(body, nullptr, false);
    EXPECT_EQ(event["type"], c.type);
    EXPECT_EQ(event["object"], "event");
    EXPECT_EQ(event["api_version"], "2024-04-10");
    const json& subscription = event["data"]["object"];
    EXPECT_EQ(subscription["object"], "subscription");
    EXPECT_EQ(subscription["id"], "sub_life");
    EXPECT_EQ(subscription["customer"], "cus_life");
    EXPECT_EQ(subscription["status"], c.expected);

    auto fetched = client_->GetSubscription("sub_life");
    ASSERT_TRUE(fetched) << fetched.error().text();
    EXPECT_EQ(fetched->Status, c.expected);
    EXPECT_EQ(fetched->Customer, "cus_life");
    if (c.type == "customer.subscription.trial_will_end") {
      // As Stripe sends it: three days before the trial ends.
      ASSERT_TRUE(fetched->TrialEnd);
      // 3 * 86400 is 259200 seconds. The minute of slack is for the time between the program's
      // clock reading and this one; the event and the fake must agree exactly, as the next check
      // shows.
      EXPECT_LE(std::abs(fetched->TrialEnd->time_since_epoch().count() - (Now() + 3 * 86400)), 60);
      EXPECT_EQ(subscription["trial_end"], fetched->TrialEnd->time_since_epoch().count());
    }
  }
}

// An invoice event carries the invoice, made at the fake first with its
// subscription's status, so that the site's fetches find both.
TEST_F(ToolsTest, WebhookSendSendsInvoiceEventsAndMakesTheInvoiceAtTheFake) {
  const struct {
    std::string type;
    std::string status;  // the subscription's at the fake
    bool retried;        // next_payment_attempt set
  } cases[] = {
      {"invoice.payment_failed", "past_due", true},
      {"invoice.payment_action_required", "incomplete", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    ASSERT_TRUE(http_.Do({"DELETE", base_ + "/_test/calls", {}, ""}));
    // The invoice ID is built from the status, giving in_past_due and in_incomplete, so each case
    // makes a new invoice while both share sub_in, whose status has to change with the case.
    const Finished run = RunToEnd({WEBHOOK_SEND_PATH, "--secret", "whsec_in", "--url", base_ + "/webhook",
                                   "--subscription", "sub_in", "--customer", "cus_in", "--invoice",
                                   "in_" + c.status, "--stripe", base_, c.type});
    EXPECT_EQ(run.status, 0);
    const json call = WebhookCall(Calls());
    const std::string body = call.value("body", "");
    VerifySignature(call["headers"].value("stripe-signature", ""), "whsec_in", body);
    const json event = json::parse(body, nullptr, false);
    EXPECT_EQ(event["type"], c.type);
    const json& object = event["data"]["object"];
    EXPECT_EQ(object["object"], "invoice");
    EXPECT_EQ(object["id"], "in_" + c.status);

    auto invoice = client_->GetInvoice("in_" + c.status);
    ASSERT_TRUE(invoice) << invoice.error().text();
    EXPECT_EQ(invoice->Subscription, "sub_in");
    EXPECT_EQ(invoice->Customer, "cus_in");
    // The amount is in cents: 500 is the "$5.00" looked for on the hosted page below.
    EXPECT_EQ(invoice->AmountDue, 500);
    EXPECT_EQ(invoice->NextPaymentAttempt.has_value(), c.retried);
    EXPECT_EQ(invoice->HostedInvoiceURL, base_ + "/invoices/in_" + c.status);
    EXPECT_EQ(object["hosted_invoice_url"], invoice->HostedInvoiceURL);
    auto page = http_.Do({"GET", invoice->HostedInvoiceURL, {}, ""});
    ASSERT_TRUE(page && page->status == 200);
    EXPECT_NE(page->body.find("$5.00, open"), std::string::npos) << page->body;
    auto subscription = client_->GetSubscription("sub_in");
    ASSERT_TRUE(subscription) << subscription.error().text();
    EXPECT_EQ(subscription->Status, c.status);
  }
  // An invoice event with just a customer is refused as bad usage.
  EXPECT_EQ(RunToEnd({WEBHOOK_SEND_PATH, "--secret", "s", "--url", base_, "--customer", "cus_in",
                      "invoice.payment_failed"})
                .status,
            2);
}

TEST_F(ToolsTest, WebhookSendRefusesBadUsageAndReportsAnUnreachableSite) {
  // Exit status 2 stands for bad usage: here in turn no secret, an unknown option, no event type,
  // and a subscription event without its customer. A delivery that cannot connect gives 1 instead.
  EXPECT_EQ(RunToEnd({WEBHOOK_SEND_PATH, "--url", base_ + "/webhook", "checkout.session.completed"}).status,
            2);
  EXPECT_EQ(RunToEnd({WEBHOOK_SEND_PATH, "--secret", "s", "--url", base_, "--bogus", "1", "x.y"}).status, 2);
  EXPECT_EQ(RunToEnd({WEBHOOK_SEND_PATH, "--secret", "s", "--url", base_}).status, 2);
  EXPECT_EQ(RunToEnd({WEBHOOK_SEND_PATH, "--secret", "s", "--url", base_, "--subscription", "sub_1",
                      "customer.subscription.updated"})
                .status,
            2);
  EXPECT_EQ(
      RunToEnd({WEBHOOK_SEND_PATH, "--secret", "s", "--url", "http://127.0.0.1:1/webhook", "x.y"}).status, 1);
  // The refusals came before anything was sent: the fake has no request on record, not even from
  // the runs that named its address.
  EXPECT_EQ(Calls().size(), 0u);
}

// The portal's "Cancel plan", with the fake run as its program and its events
// delivered to a second fake in-process, which records every request.
TEST(FakeStripePortal, CancelPlanCancelsTheCustomersSubscriptionsAndDeliversSignedEvents) {
  // Declared before the fake so that it is destroyed after it, and the receiver outlives the
  // sender.
  fakestripe::Server site(fakestripe::Options{.host = "127.0.0.1", .port = 0, .key = kTestKey});
  ASSERT_TRUE(site.Start().has_value());
  const std::string site_base = "http://" + site.Address();
  Child fake({FAKESTRIPE_PATH, "--addr", "127.0.0.1:0", "--key", kTestKey, "--webhook-url",
              site_base + "/webhook", "--webhook-secret", "whsec_portal"});
  const std::string base = ListeningBase(fake);
  ASSERT_FALSE(base.empty());
  const auto client = FakeStripeTest::Client(base);
  const httpclient::Client http;

  auto customer = client->CreateCustomer("Ada", "ada@example.com");
  // The second customer's subscription must stay active, which shows that the portal cancels for
  // its own customer alone.
  auto other = client->CreateCustomer("Bo", "bo@example.com");
  ASSERT_TRUE(customer && other);
  const std::pair<std::string, std::string> subscriptions[] = {{"sub_active", customer->ID},
                                                               {"sub_past_due", customer->ID},
                                                               {"sub_ended", customer->ID},
                                                               {"sub_other", other->ID}};
  for (const auto& [id, owner] : subscriptions) {
    // Gives one subscription that is already canceled, which must not cause an event, next to one
    // active and one past due, which must.
    const std::string status = id == "sub_past_due" ? "past_due" : id == "sub_ended" ? "canceled" : "active";
    auto made = http.Do({"POST",
                         base + "/_test/subscriptions",
                         {{"Content-Type", "application/json"}},
                         json({{"id", id}, {"customer", owner}, {"status", status}}).dump()});
    ASSERT_TRUE(made && made->status == 200);
  }
  auto portal = client->CreateBillingPortalSession(customer->ID, "http://site.test/account");
  ASSERT_TRUE(portal) << portal.error().text();

  auto page = http.Do({"GET", portal->URL, {}, ""});
  ASSERT_TRUE(page && page->status == 200);
  const auto action_at = page->body.find("<form method=\"post\" action=\"");
  ASSERT_NE(action_at, std::string::npos) << page->body;
  EXPECT_NE(page->body.find("<button id=\"cancel\""), std::string::npos) << page->body;
  const auto action_start = action_at + std::string_view("<form method=\"post\" action=\"").size();
  // Takes the form's target from the page, up to the closing quote, and so posts where a browser
  // would. It is a path without a host, so base is put in front of it.
  const std::string action =
      page->body.substr(action_start, page->body.find('"', action_start) - action_start);

  // Presses the button and returns the resulting page. It is called twice: the first call cancels,
  // the second finds nothing left.
  auto cancel = [&] {
    auto answer =
        http.Do({"POST", base + action, {{"Content-Type", "application/x-www-form-urlencoded"}}, ""});
    EXPECT_TRUE(answer && answer->status == 200);
    return answer ? answer->body : "";
  };
  const std::string canceled_page = cancel();
  EXPECT_NE(canceled_page.find("Your plan was canceled."), std::string::npos) << canceled_page;
  EXPECT_NE(canceled_page.find("<a id=\"return\" href=\"http://site.test/account\">"), std::string::npos)
      << canceled_page;

  // The page is answered once the events are delivered: they are there already.
  std::set<std::string> delivered;
  for (const json& call : WebhookCalls(CallsOf(http, site_base))) {
    EXPECT_EQ(call["method"], "POST");
    EXPECT_TRUE(call["headers"].value("content-type", "").starts_with("application/json"));
    const std::string body = call.value("body", "");
    const long long t = VerifySignature(call["headers"].value("stripe-signature", ""), "whsec_portal", body);
    EXPECT_LE(std::abs(Now() - t), 60);
    const json event = json::parse(body, nullptr, false);
    EXPECT_TRUE(event.value("id", "").starts_with("evt_")) << body;
    EXPECT_EQ(event["object"], "event");
    EXPECT_EQ(event["api_version"], "2024-04-10");
    EXPECT_EQ(event["type"], "customer.subscription.deleted");
    EXPECT_EQ(event["livemode"], false);
    EXPECT_TRUE(event["pending_webhooks"].is_number_integer());
    EXPECT_LE(std::abs(Now() - event.value("created", 0LL)), 60);
    const json& subscription = event["data"]["object"];
    EXPECT_EQ(subscription["object"], "subscription");
    EXPECT_EQ(subscription["customer"], customer->ID);
    EXPECT_EQ(subscription["status"], "canceled");
    delivered.insert(subscription.value("id", ""));
  }
  EXPECT_EQ(delivered, (std::set<std::string>{"sub_active", "sub_past_due"}));

  const std::pair<std::string, std::string> statuses[] = {{"sub_active", "canceled"},
                                                          {"sub_past_due", "canceled"},
                                                          {"sub_ended", "canceled"},
                                                          {"sub_other", "active"}};
  for (const auto& [id, status] : statuses) {
    auto fetched = client->GetSubscription(id);
    ASSERT_TRUE(fetched) << fetched.error().text();
    EXPECT_EQ(fetched->Status, status) << id;
  }

  // Nothing left to cancel: no more events.
  EXPECT_NE(cancel().find("There was no plan to cancel."), std::string::npos);
  EXPECT_EQ(WebhookCalls(CallsOf(http, site_base)).size(), 2u);
}

// The portal's "Make the next payment fail", delivered to a second fake in
// process that stands in for the site: as Stripe, an unpaid invoice of the
// plan's price, the failure and then the subscription's new status.
TEST(FakeStripePortal, AFailedPaymentTurnsRunningPlansPastDueAndDeliversBothEvents) {
  fakestripe::Server site(fakestripe::Options{.host = "127.0.0.1", .port = 0, .key = kTestKey});
  ASSERT_TRUE(site.Start().has_value());
  const std::string site_base = "http://" + site.Address();
  fakestripe::Server fake(fakestripe::Options{.host = "127.0.0.1",
                                              .port = 0,
                                              .key = kTestKey,
                                              .webhook_url = site_base + "/webhook",
                                              .webhook_secret = "whsec_fail"});
  ASSERT_TRUE(fake.Start().has_value());
  const std::string base = "http://" + fake.Address();
  const auto client = FakeStripeTest::Client(base);
  const httpclient::Client http;
  auto customer = client->CreateCustomer("Ada", "ada@example.com");
  ASSERT_TRUE(customer);
  // One subscription that can fail and one already canceled, which must be left as it is and add
  // no event.
  for (const auto& [id, status] : {std::pair{"sub_running", "active"}, std::pair{"sub_over", "canceled"}}) {
    auto made = http.Do({"POST",
                         base + "/_test/subscriptions",
                         {{"Content-Type", "application/json"}},
                         json({{"id", id}, {"customer", customer->ID}, {"status", status}}).dump()});
    ASSERT_TRUE(made && made->status == 200);
  }
  auto portal = client->CreateBillingPortalSession(customer->ID, "http://site.test/account");
  ASSERT_TRUE(portal) << portal.error().text();
  auto page = http.Do({"GET", portal->URL, {}, ""});
  ASSERT_TRUE(page && page->status == 200);
  EXPECT_NE(
      page->body.find("<button id=\"fail-next-payment\" type=\"submit\">Make the next payment fail</button>"),
      std::string::npos)
      << page->body;
  // Cuts the query off the portal's URL and adds the action to its path.
  const std::string fail = portal->URL.substr(0, portal->URL.find('?')) + "/fail";
  auto failed = http.Do({"POST", fail, {{"Content-Type", "application/x-www-form-urlencoded"}}, ""});
  ASSERT_TRUE(failed && failed->status == 200);
  EXPECT_NE(failed->body.find("The next payment failed."), std::string::npos) << failed->body;

  std::vector<std::string> types;
  std::string invoice_id;
  for (const json& call : WebhookCalls(CallsOf(http, site_base))) {
    const std::string body = call.value("body", "");
    VerifySignature(call["headers"].value("stripe-signature", ""), "whsec_fail", body);
    const json event = json::parse(body, nullptr, false);
    types.push_back(event.value("type", ""));
    const json& object = event["data"]["object"];
    // The invoice's ID is known only from the event, so it is kept here to fetch the invoice
    // afterwards.
    if (object["object"] == "invoice") invoice_id = object.value("id", "");
    if (object["object"] == "subscription") {
      EXPECT_EQ(object["status"], "past_due");
    }
  }
  // A vector, so both order and number count: the failed invoice first, then the subscription's
  // update, and nothing for sub_over.
  EXPECT_EQ(types, (std::vector<std::string>{"invoice.payment_failed", "customer.subscription.updated"}));
  auto invoice = client->GetInvoice(invoice_id);
  ASSERT_TRUE(invoice) << invoice.error().text();
  EXPECT_EQ(invoice->Subscription, "sub_running");
  EXPECT_EQ(invoice->Customer, customer->ID);
  EXPECT_EQ(invoice->Status, "open");
  ASSERT_TRUE(invoice->NextPaymentAttempt);
  // The payment will be tried again, so the next attempt must lie in the future.
  EXPECT_GT(invoice->NextPaymentAttempt->time_since_epoch().count(), Now());
  EXPECT_EQ(client->GetSubscription("sub_running")->Status, "past_due");
  EXPECT_EQ(client->GetSubscription("sub_over")->Status, "canceled");

  // Nothing runs any more: nothing more fails.
  failed = http.Do({"POST", fail, {{"Content-Type", "application/x-www-form-urlencoded"}}, ""});
  ASSERT_TRUE(failed);
  EXPECT_NE(failed->body.find("There was no running plan to charge."), std::string::npos) << failed->body;
  EXPECT_EQ(WebhookCalls(CallsOf(http, site_base)).size(), 2u);
}

TEST(FakeStripePortal, RefusesAHalfGivenOrNonHttpWebhook) {
  // The URL without the secret, the secret without the URL, and both with a scheme other than
  // HTTP.
  const std::vector<std::string> cases[] = {
      {"--webhook-url=http://127.0.0.1:1/webhook"},
      {"--webhook-secret=whsec_x"},
      {"--webhook-url", "ftp://127.0.0.1/webhook", "--webhook-secret", "whsec_x"},
  };
  for (const auto& webhook : cases) {
    std::vector<std::string> args = {FAKESTRIPE_PATH, "--addr", "127.0.0.1:0"};
    args.insert(args.end(), webhook.begin(), webhook.end());
    Child fake(args);
    const std::string line = fake.ReadLine();
    EXPECT_EQ(line, "") << "started with " << ::testing::PrintToString(webhook);
    // Waits only if no line came. A fake that did start would keep serving and block Wait for
    // good; the destructor ends it with a signal instead.
    if (line.empty()) {
      EXPECT_EQ(fake.Wait(), 2) << ::testing::PrintToString(webhook);
    }
  }
}

TEST_F(FakeStripeTest, WithoutAWebhookCancelPlanOnlySetsTheStatus) {
  auto customer = client_->CreateCustomer("Cy", "cy@example.com");
  ASSERT_TRUE(customer);
  Control("POST", "/_test/subscriptions", {{"id", "sub_quiet"}, {"customer", customer->ID}});
  auto portal = client_->CreateBillingPortalSession(customer->ID, "http://site.test/account");
  ASSERT_TRUE(portal);
  // Takes the path between the base and the query: with a base of 21 characters and the question
  // mark at 40, that is the 19 characters from 21.
  const std::string path = portal->URL.substr(base_.size(), portal->URL.find('?') - base_.size());
  auto page = http_.Do({"POST", base_ + path + "/cancel", {}, ""});
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("Your plan was canceled."), std::string::npos) << page->body;
  auto fetched = client_->GetSubscription("sub_quiet");
  ASSERT_TRUE(fetched);
  EXPECT_EQ(fetched->Status, "canceled");
}

TEST_F(FakeStripeTest, SubscriptionControlSetsTheStatus) {
  Control("POST", "/_test/subscriptions", {{"id", "sub_ctl"}, {"customer", "cus_ctl"}});
  EXPECT_EQ(Control("POST", "/_test/subscriptions/sub_ctl", {{"status", "past_due"}})["status"], "past_due");
  auto fetched = client_->GetSubscription("sub_ctl");
  ASSERT_TRUE(fetched) << fetched.error().text();
  EXPECT_EQ(fetched->Status, "past_due");
  EXPECT_EQ(fetched->Customer, "cus_ctl");

  // An unknown subscription gives 404; a missing status and one that is not a string give 400.
  const struct {
    std::string path;
    std::string body;
    long status;
  } refused[] = {
      {"/_test/subscriptions/sub_none", R"({"status": "active"})", 404},
      {"/_test/subscriptions/sub_ctl", "{}", 400},
      {"/_test/subscriptions/sub_ctl", R"({"status": 5})", 400},
  };
  for (const auto& r : refused) {
    auto answer = http_.Do({"POST", base_ + r.path, {{"Content-Type", "application/json"}}, r.body});
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, r.status) << r.path << " " << r.body;
  }
  // The refused requests must not have changed anything, so the status set before them is still
  // there.
  fetched = client_->GetSubscription("sub_ctl");
  ASSERT_TRUE(fetched);
  EXPECT_EQ(fetched->Status, "past_due");
}

TEST_F(FakeStripeTest, CheckoutControlGivesAReadyEventForARealSubscription) {
  auto customer = client_->CreateCustomer("Di", "di@example.com");
  ASSERT_TRUE(customer);
  // The control call returns the event in its answer, so a test can sign and send it itself; the
  // subscription it names can be fetched at once.
  const json event = Control("POST", "/_test/checkout", {{"customer", customer->ID}});
  EXPECT_EQ(event["type"], "checkout.session.completed");
  EXPECT_EQ(event["api_version"], "2024-04-10");
  const json& session = event["data"]["object"];
  EXPECT_EQ(session["customer"], customer->ID);
  EXPECT_TRUE(session["id"].get<std::string>().starts_with("cs_"));
  EXPECT_EQ(session["customer_details"]["email"], "di@example.com");

  auto subscription = client_->GetSubscription(session["subscription"].get<std::string>());
  ASSERT_TRUE(subscription) << subscription.error().text();
  EXPECT_EQ(subscription->ID, session["subscription"]);
  EXPECT_EQ(subscription->Status, "active");
}

TEST_F(FakeStripeTest, StripeCallsNeedTheKeyAndTheVersion) {
  const std::string url = base_ + "/v1/subscriptions/sub_x";
  // A missing or wrong key gives 401, and the right key with a missing or different version gives
  // 400. The last case passes both checks, and its 404 is just the subscription that does not
  // exist.
  const struct {
    std::vector<httpclient::Header> headers;
    long status;
  } cases[] = {
      {{{"Stripe-Version", "2024-04-10"}}, 401},
      {{{"Authorization", "Bearer sk_test_other"}, {"Stripe-Version", "2024-04-10"}}, 401},
      {{{"Authorization", std::string("Bearer ") + kTestKey}}, 400},
      {{{"Authorization", std::string("Bearer ") + kTestKey}, {"Stripe-Version", "2023-10-16"}}, 400},
      {{{"Authorization", std::string("Bearer ") + kTestKey}, {"Stripe-Version", "2024-04-10"}}, 404},
  };
  for (const auto& c : cases) {
    auto response = http_.Do({"GET", url, c.headers, ""});
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, c.status) << response->body;
    const json answer = json::parse(response->body, nullptr, false);
    EXPECT_TRUE(answer["error"]["message"].is_string()) << response->body;
    // An error answer must not repeat the expected key, whether the request carried it or not.
    EXPECT_EQ(response->body.find(kTestKey), std::string::npos);
  }
}

TEST_F(FakeStripeTest, HostileRequestsGetAnswersNotCrashes) {
  // Broken JSON, fields of the wrong type, an unknown control route, a bad percent escape in a
  // path, and a body of 2 << 20 = 2097152 bytes.
  const httpclient::Request requests[] = {
      {"POST", base_ + "/_test/failures", {}, "{not json"},
      {"POST", base_ + "/_test/failures", {}, R"({"path": 5})"},
      {"POST", base_ + "/_test/failures", {}, R"({"path": "/v1/x", "status": "500"})"},
      {"POST", base_ + "/_test/checkout", {}, R"({"customer": ["a"]})"},
      {"POST", base_ + "/_test/nothing", {}, "{}"},
      {"GET", base_ + "/portal/%zz", {}, ""},
      {"POST",
       base_ + "/v1/customers",
       {{"Authorization", std::string("Bearer ") + kTestKey}, {"Stripe-Version", "2024-04-10"}},
       std::string(2 << 20, 'a')},
  };
  for (const auto& request : requests) {
    auto response = http_.Do(request);
    ASSERT_TRUE(response.has_value()) << request.url;
    // Any error status will do; what counts is that an answer came back at all.
    EXPECT_GE(response->status, 400) << request.url << " " << request.body.substr(0, 40);
  }
  // A last ordinary request shows that the server still works after all of them.
  auto alive = http_.Do({"GET", base_ + "/_test/calls", {}, ""});
  ASSERT_TRUE(alive.has_value());
  EXPECT_EQ(alive->status, 200);
}

}  // namespace
