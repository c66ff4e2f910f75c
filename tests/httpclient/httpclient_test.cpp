// The general HTTP client, against the fake Stripe's recording and a silent listener.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fake_stripe_fixture.hpp"
#include "support/ports.hpp"

namespace {

using HttpClientTest = FakeStripeTest;

TEST_F(HttpClientTest, SendsHeadersAndBodyAndReadsTheAnswer) {
  auto response = http_.Do({"PUT",
                            base_ + "/echo?q=1",
                            {{"X-Empty", ""}, {"X-Trace", "abc"}, {"Content-Type", "text/plain"}},
                            "payload"});
  ASSERT_TRUE(response.has_value()) << response.error().text();
  EXPECT_EQ(response->status, 404);  // any status is an answer, not a failure
  // The name is asked for in capitals to show that lookup ignores case.
  EXPECT_EQ(response->HeaderValue("CONTENT-TYPE"), "text/plain; charset=utf-8");
  EXPECT_EQ(response->body, "404 page not found\n");

  const auto call = Calls()[0];
  EXPECT_EQ(call["method"], "PUT");
  EXPECT_EQ(call["path"], "/echo");
  EXPECT_EQ(call["query"], "q=1");
  EXPECT_EQ(call["body"], "payload");
  EXPECT_EQ(call["headers"]["x-trace"], "abc");
  // Presence is asserted before the value, so a header dropped for being empty is told apart from
  // one sent empty.
  ASSERT_TRUE(call["headers"].contains("x-empty"));
  EXPECT_EQ(call["headers"]["x-empty"], "");
  // With "Expect: 100-continue" a client may hold back the body until an interim answer comes; the
  // header's absence shows the body is not announced that way.
  EXPECT_FALSE(call["headers"].contains("expect"));
}

TEST_F(HttpClientTest, RefusesUnsafeRequestsBeforeSendingThem) {
  // Each row breaks one rule: a file or ftp scheme, a space in the method, line breaks in the URL
  // or in a header value, a space in a header name. A line break let through would begin a header
  // of its own, here "X-Injected".
  const httpclient::Request bad[] = {
      {"GET", "file:///etc/passwd", {}, ""},
      {"GET", "ftp://127.0.0.1/", {}, ""},
      {"GE T", base_ + "/x", {}, ""},
      {"GET", base_ + "/x\r\nX-Injected: 1", {}, ""},
      {"GET", base_ + "/x", {{"X-Ok", "a\r\nX-Injected: 1"}}, ""},
      {"GET", base_ + "/x", {{"Bad Name", "v"}}, ""},
  };
  for (const auto& request : bad) {
    SCOPED_TRACE(request.method + " " + request.url);
    auto response = http_.Do(request);
    ASSERT_FALSE(response.has_value());
    EXPECT_TRUE(response.error().text().starts_with("httpclient: ")) << response.error().text();
    EXPECT_EQ(response.error().code(), err::Code::kInvalidArgument);
  }
  // The fake recorded no call, so the refusals came from the client and not from an answer.
  EXPECT_EQ(Calls().size(), 0u);
}

TEST_F(HttpClientTest, AnOversizedAnswerIsAnError) {
  // The cap is set per client: this one allows 1000 bytes of the 5000 sent, while http_ below
  // reads the same answer in full.
  httpclient::Client small({.max_response_body = 1000});
  Fail({{"path", "/v1/big"}, {"status", 200}, {"raw", std::string(5000, 'x')}});
  httpclient::Request request{
      "GET",
      base_ + "/v1/big",
      {{"Authorization", std::string("Bearer ") + kTestKey}, {"Stripe-Version", "2024-04-10"}},
      ""};
  auto response = small.Do(request);
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().text(), "httpclient: response body exceeds 1000 bytes");
  EXPECT_EQ(response.error().code(), err::Code::kResourceExhausted);
  // The same handle serves the next call normally.
  auto next = http_.Do(request);
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->body.size(), 5000u);
}

TEST(HttpClientRefused, AClosedPortIsUnavailable) {
  const int closed_port = testsupport::FreePort();  // nothing listens there

  httpclient::Client client;
  auto response = client.Do({"GET", "http://127.0.0.1:" + std::to_string(closed_port) + "/", {}, ""});
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().code(), err::Code::kUnavailable) << response.error().text();
}

TEST(HttpClientTimeout, ASilentServerTimesOut) {
  // The kernel completes the handshake on a listening socket that never accepts.
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  // Zeroed, so the port is 0 and the kernel picks one, which getsockname reports.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);

  // The handshake completes, so the connect limit of 200 ms is met, and it is the total limit of
  // 300 ms that ends the wait for an answer.
  httpclient::Client client(
      {.connect_timeout = std::chrono::milliseconds(200), .total_timeout = std::chrono::milliseconds(300)});
  auto response =
      client.Do({"GET", "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/", {}, ""});
  // Closed before the assertions, since a failed ASSERT returns from the test at once.
  close(listener);
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().code(), err::Code::kDeadlineExceeded);
  EXPECT_NE(response.error().text().find("timed out"), std::string::npos) << response.error().text();
}

}  // namespace
