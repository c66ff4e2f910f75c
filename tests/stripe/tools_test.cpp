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

#include "fake_stripe_fixture.hpp"

extern char** environ;

namespace {

using nlohmann::json;

// A child process whose standard output is read through a pipe.
class Child {
 public:
  explicit Child(std::vector<std::string> args) {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_ = fds[0];
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      Wait();
    }
    if (out_ >= 0) close(out_);
  }

  // Reads standard output until a newline (or end), waiting at most five seconds.
  std::string ReadLine() {
    std::string line;
    char c;
    while (line.empty() || line.back() != '\n') {
      pollfd ready{out_, POLLIN, 0};
      if (poll(&ready, 1, 5000) <= 0 || read(out_, &c, 1) != 1) break;
      line += c;
    }
    return line;
  }

  // Waits for the exit and gives the exit status (-1 if it did not exit normally).
  int Wait() {
    int status = 0;
    if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

struct Finished {
  int status;
  std::string out;
};

Finished RunToEnd(std::vector<std::string> args) {
  Child child(std::move(args));
  std::string out = child.ReadLine();
  return {child.Wait(), out};
}

std::string HexHmac(const std::string& key, const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest, &length);
  std::string hex;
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
  if (!header.starts_with("t=") || comma == std::string::npos) return 0;
  const std::string t = header.substr(2, comma - 2);
  EXPECT_EQ(header.substr(comma + 4), HexHmac(secret, t + "." + body));
  return std::stoll(t);
}

json WebhookCall(const json& calls) {
  for (const auto& call : calls) {
    if (call["path"] == "/webhook") return call;
  }
  ADD_FAILURE() << "no webhook delivery among " << calls.dump();
  return json::object();
}

long long Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The fake, run as its program; the webhooks are delivered to it too, since it records every path.
class ToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string line = fake_.ReadLine();
    const std::string prefix = "fakestripe listening on ";
    ASSERT_TRUE(line.starts_with(prefix)) << line;
    base_ = "http://" + line.substr(prefix.size(), line.size() - prefix.size() - 1);
    client_ = FakeStripeTest::Client(base_);
  }

  json Calls() {
    auto response = http_.Do({"GET", base_ + "/_test/calls", {}, ""});
    EXPECT_TRUE(response.has_value());
    return response ? json::parse(response->body, nullptr, false) : json();
  }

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
  EXPECT_EQ(run.out, "404\n");  // the fake has no /webhook route, but it records the delivery

  const json call = WebhookCall(Calls());
  const std::string body = call.value("body", "");
  const long long t = VerifySignature(call["headers"].value("stripe-signature", ""), "whsec_test", body);
  EXPECT_LE(std::abs(Now() - t), 60);
  const json event = json::parse(body, nullptr, false);
  EXPECT_EQ(event["type"], "checkout.session.completed");
  EXPECT_EQ(event["api_version"], "2024-04-10");
  EXPECT_EQ(event["data"]["object"], json({{"id", "cs_9"},
                                           {"object", "checkout.session"},
                                           {"customer", "cus_9"},
                                           {"subscription", "sub_9"},
                                           {"mode", "subscription"},
                                           {"payment_status", "paid"},
                                           {"status", "complete"}}));

  auto subscription = client_->GetSubscription("sub_9");
  ASSERT_TRUE(subscription) << subscription.error().text();
  EXPECT_EQ(subscription->Status, "trialing");
}

TEST_F(ToolsTest, WebhookSendPostsAFileVerbatimWithTheGivenTimestamp) {
  const auto path = std::filesystem::temp_directory_path() / ("event-" + std::to_string(getpid()) + ".json");
  const std::string body = "{\"type\": \"anything\",\n \"odd\": \"bytes \\u00e9\"}\n";
  std::ofstream(path, std::ios::binary) << body;
  const Finished run = RunToEnd({WEBHOOK_SEND_PATH, "--secret=whsec_other", "--url=" + base_ + "/webhook",
                                 "--file", path.string(), "--timestamp", "-42"});
  std::filesystem::remove(path);
  EXPECT_EQ(run.status, 0);
  const json call = WebhookCall(Calls());
  EXPECT_EQ(call["body"], body);
  EXPECT_EQ(VerifySignature(call["headers"].value("stripe-signature", ""), "whsec_other", body), -42);
}

TEST_F(ToolsTest, WebhookSendRefusesBadUsageAndReportsAnUnreachableSite) {
  EXPECT_EQ(RunToEnd({WEBHOOK_SEND_PATH, "--url", base_ + "/webhook", "checkout.session.completed"}).status,
            2);
  EXPECT_EQ(RunToEnd({WEBHOOK_SEND_PATH, "--secret", "s", "--url", base_, "--bogus", "1", "x.y"}).status, 2);
  EXPECT_EQ(RunToEnd({WEBHOOK_SEND_PATH, "--secret", "s", "--url", base_}).status, 2);
  EXPECT_EQ(
      RunToEnd({WEBHOOK_SEND_PATH, "--secret", "s", "--url", "http://127.0.0.1:1/webhook", "x.y"}).status, 1);
  EXPECT_EQ(Calls().size(), 0u);
}

TEST_F(FakeStripeTest, CheckoutControlGivesAReadyEventForARealSubscription) {
  auto customer = client_->CreateCustomer("Di", "di@example.com");
  ASSERT_TRUE(customer);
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
    EXPECT_EQ(response->body.find(kTestKey), std::string::npos);
  }
}

TEST_F(FakeStripeTest, HostileRequestsGetAnswersNotCrashes) {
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
    EXPECT_GE(response->status, 400) << request.url << " " << request.body.substr(0, 40);
  }
  auto alive = http_.Do({"GET", base_ + "/_test/calls", {}, ""});
  ASSERT_TRUE(alive.has_value());
  EXPECT_EQ(alive->status, 200);
}

}  // namespace
