// What a connection may hold of the server over real sockets: how long it
// may take to send, and how many bytes all connections together may keep.
// The limits are set short here so that each one is seen to act; nothing
// asserts how long anything took.
#include <gtest/gtest.h>
#include <malloc.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "harness/process.hpp"
#include "http/server.hpp"
#include "loopback.hpp"

namespace {

using namespace loopback;
using namespace std::chrono_literals;

// What the test servers answer to /big.
constexpr size_t kBigAnswer = 64 << 10;

// A server on a free loopback port that answers "ran" (kBigAnswer bytes to
// /big) and counts the requests its handler ran; serving never ends.
struct TestServer {
  int port = 0;
  std::atomic<int> handled{0};
  http::ServerStats stats;
};

std::unique_ptr<TestServer> Start(http::ServerOptions options) {
  auto server = std::make_unique<TestServer>();
  server->port = harness::FreePort();
  options.io_threads = 1;
  options.stats = &server->stats;
  std::atomic<int>& handled = server->handled;
  http::AsyncHandler handler = [&handled](http::ResponseWriter& w,
                                          http::Request& r) -> boost::asio::awaitable<void> {
    handled.fetch_add(1);
    w.Write(r.path == "/big" ? std::string(kBigAnswer, 'b') : std::string("ran"));
    co_return;
  };
  std::thread([port = server->port, handler, options] {
    auto ended = http::Serve({{.addr = "127.0.0.1:" + std::to_string(port), .handler = handler}}, options);
    ADD_FAILURE() << "the server ended: " << (ended ? "without an error" : ended.error().text());
  }).detach();
  WaitUntilAccepting(server->port);
  return server;
}

// Every time limit at a quarter of a second: well above a loaded machine's
// scheduling delays, and short enough that the tests below wait little. The servers of this file are kept for
// the process's life and never destroyed: their serving threads never end, and would use them while the
// process exits.
TestServer& Impatient() {
  static TestServer* const server = Start({.first_request_timeout = 250ms,
                                           .idle_timeout = 250ms,
                                           .head_timeout = 250ms,
                                           .body_timeout = 250ms,
                                           .write_timeout = 250ms})
                                        .release();
  return *server;
}

// True when the server ends the connection (it reads as ended, with nothing
// more sent) before a generous limit, which the test's limits never reach.
bool ClosedByServer(int fd, std::string* sent = nullptr) {
  pollfd p{.fd = fd, .events = POLLIN};
  char buf[4096];
  while (::poll(&p, 1, 30000) == 1) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return true;
    if (sent) sent->append(buf, static_cast<size_t>(n));
  }
  return false;
}

TEST(TimeLimits, AHeadSentByteByBytePastItsLimitGets408) {
  int fd = Connect(Impatient().port);
  ASSERT_GE(fd, 0);
  SendAll(fd, "GET / HTTP/1.1\r\nHost: x\r\n");
  // One byte at a time, each well within the limit, until the server answers.
  pollfd p{.fd = fd, .events = POLLIN};
  for (int i = 0; i < 300 && ::poll(&p, 1, 100) == 0; ++i) SendAll(fd, "X");
  std::string answer;
  EXPECT_TRUE(ClosedByServer(fd, &answer));
  ::close(fd);
  EXPECT_EQ(answer,
            "HTTP/1.1 408 Request Timeout\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: "
            "close\r\nContent-Length: 19\r\n\r\n408 Request Timeout");
  EXPECT_EQ(Impatient().handled.load(), 0);
}

TEST(TimeLimits, SilentAndIdleConnectionsClose) {
  // A new connection that never sends a byte.
  int silent = Connect(Impatient().port);
  ASSERT_GE(silent, 0);
  std::string answer;
  EXPECT_TRUE(ClosedByServer(silent, &answer));
  EXPECT_EQ(answer, "");
  ::close(silent);

  // One kept alive after a request, then silent.
  int kept = Connect(Impatient().port);
  ASSERT_GE(kept, 0);
  SendAll(kept, "GET /one HTTP/1.1\r\nHost: x\r\n\r\n");
  answer.clear();
  EXPECT_TRUE(ClosedByServer(kept, &answer));
  ::close(kept);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
  EXPECT_TRUE(answer.ends_with("\r\n\r\nran")) << answer;
  EXPECT_EQ(answer.find("Connection: close"), std::string::npos) << "it was kept alive: " << answer;
}

TEST(TimeLimits, AStalledBodyClosesTheConnectionAndNoHandlerRuns) {
  const int before = Impatient().handled.load();
  for (const std::string& stalled : {
           std::string("POST /p HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc"),
           std::string("POST /p HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab"),
       }) {
    int fd = Connect(Impatient().port);
    ASSERT_GE(fd, 0);
    SendAll(fd, stalled);
    std::string answer;
    EXPECT_TRUE(ClosedByServer(fd, &answer)) << stalled;
    EXPECT_EQ(answer, "") << stalled;
    ::close(fd);
  }
  EXPECT_EQ(Impatient().handled.load(), before);
}

// A client that sends requests one after another and never reads the answers.
int NeverReading(int port, int requests) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int small = 4096;  // its own buffer fills soon
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  std::string pipelined;
  for (int i = 0; i < requests; ++i) pipelined += "GET /big HTTP/1.1\r\nHost: x\r\n\r\n";
  SendAll(fd, pipelined);
  return fd;
}

// Waits until the count has not moved for a while.
int Settled(const std::atomic<int>& count) {
  int seen = -1;
  for (int i = 0; i < 100 && count.load() != seen; ++i) {
    seen = count.load();
    std::this_thread::sleep_for(200ms);
  }
  return seen;
}

TEST(TimeLimits, AnAnswerTheClientDoesNotTakeClosesTheConnection) {
  const int fd = NeverReading(Impatient().port, 100);
  ASSERT_GE(fd, 0);
  ASSERT_GT(Settled(Impatient().handled), 0);  // serving it, and stuck
  bool closed = false;
  for (int i = 0; i < 3000 && !closed; ++i) {
    closed = Impatient().stats.open_connections.load() == 0;
    if (!closed) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(closed) << Impatient().handled.load() << " answers written, the connection still open";
  ::close(fd);
}

TEST(UnreadAnswers, FewAreQueuedForAClientThatDoesNotRead) {
  static TestServer* const server = Start({}).release();
  const int fd = NeverReading(server->port, 400);
  ASSERT_GE(fd, 0);
  // What the server's send buffer and the client's receive buffer hold, and
  // the answer waiting for room: a few, not hundreds.
  const int answered = Settled(server->handled);
  EXPECT_LE(answered * kBigAnswer, size_t{1} << 20) << answered << " answers";
  EXPECT_EQ(server->stats.open_connections.load(), 1);
  ::close(fd);
}

// Bytes that arrive steadily within the limits are served as ever.
TEST(TimeLimits, RequestsWithinTheLimitsAreServed) {
  const std::string got = Exchange(Impatient().port,
                                   "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nok"
                                   "GET /b HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\n")) << got;
  EXPECT_TRUE(got.ends_with("\r\n\r\nran")) << got;
  EXPECT_NE(got.find("ranHTTP/1.1 200 OK\r\n"), std::string::npos) << "two answers: " << got;
}

// Waits (generously) until the server holds the request bytes the
// condition wants, and says what it holds.
template <class F>
::testing::AssertionResult Holds(const TestServer& server, F wanted, std::int64_t* out = nullptr) {
  std::int64_t held = 0;
  for (int i = 0; i < 3000; ++i) {
    held = server.stats.buffered_request_bytes.load();
    if (wanted(held)) {
      if (out) *out = held;
      return ::testing::AssertionSuccess();
    }
    std::this_thread::sleep_for(10ms);
  }
  return ::testing::AssertionFailure() << "the server holds " << held << " request bytes";
}
::testing::AssertionResult HoldsAtLeast(const TestServer& server, size_t bytes) {
  return Holds(server, [bytes](std::int64_t held) { return held >= static_cast<std::int64_t>(bytes); });
}

// A head's buffer grows by doubling, so heads of 100, 4 and 40 KiB hold
// up to about 150, 10 and 75 KiB: the first two stay within 190 KiB, the
// third takes the sum over it.
TEST(BufferedBytes, TheLargestUnfinishedHeadsCloseFirstWhenTheBoundIsReached) {
  constexpr std::int64_t kBound = 190 << 10;
  static TestServer* const server = Start({.max_buffered_bytes = kBound}).release();
  const std::string start = "GET / HTTP/1.1\r\nHost: x\r\n";
  const std::string large = start + "X-Pad: " + std::string(100 << 10, 'a');
  const std::string small = start + "X-Pad: " + std::string(4 << 10, 'b');
  const std::string third = start + "X-Pad: " + std::string(40 << 10, 'c');

  int a = Connect(server->port), b = Connect(server->port), c = Connect(server->port);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  ASSERT_GE(c, 0);
  SendAll(a, large);
  ASSERT_TRUE(HoldsAtLeast(*server, large.size()));
  SendAll(b, small);
  ASSERT_TRUE(HoldsAtLeast(*server, large.size() + small.size()));
  // Over the bound: the largest head goes, and the server holds the others.
  SendAll(c, third);
  std::string answer;
  EXPECT_TRUE(ClosedByServer(a, &answer));
  EXPECT_EQ(answer, "");
  EXPECT_TRUE(Holds(*server, [&](std::int64_t held) {
    return held >= static_cast<std::int64_t>(small.size() + third.size()) && held < kBound;
  }));

  // The others finish their requests and are answered.
  for (int fd : {b, c}) {
    SendAll(fd, "\r\nConnection: close\r\n\r\n");
    answer.clear();
    EXPECT_TRUE(ClosedByServer(fd, &answer));
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
  }
  for (int fd : {a, b, c}) ::close(fd);
  EXPECT_EQ(server->handled.load(), 2);
  EXPECT_TRUE(Holds(*server, [](std::int64_t held) { return held == 0; }));
}

// What the heap grows by while unfinished heads wait is what the count says
// they hold (and a little for each connection), not twice the bytes sent.
TEST(BufferedBytes, TheCountCoversTheMemoryTheHeadsHold) {
  static TestServer* const server = Start({.max_buffered_bytes = size_t{1} << 30}).release();
  const auto heap = [] {
    const struct mallinfo2 m = ::mallinfo2();
    return static_cast<std::int64_t>(m.uordblks + m.hblkhd);
  };
  // The connection machinery's first use, out of the figure.
  EXPECT_TRUE(Exchange(server->port, "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
                  .starts_with("HTTP/1.1 200 OK\r\n"));
  constexpr int kHeads = 16;
  const std::string head = "GET / HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(300 << 10, 'p');
  std::vector<int> fds;
  fds.reserve(kHeads);
  const std::int64_t before = heap();
  for (int i = 0; i < kHeads; ++i) {
    fds.push_back(Connect(server->port));
    ASSERT_GE(fds.back(), 0);
    SendAll(fds.back(), head);
  }
  std::int64_t held = 0;
  ASSERT_TRUE(HoldsAtLeast(*server, kHeads * head.size()));
  // Settled: the count stays as it is for a moment.
  ASSERT_TRUE(Holds(
      *server,
      [&, last = std::int64_t{-1}](std::int64_t now) mutable {
        const bool same = now == last;
        last = now;
        return same;
      },
      &held));
  const std::int64_t grown = heap() - before;
  constexpr std::int64_t kPerConnection = 16 << 10;
  EXPECT_LE(grown, held + kHeads * kPerConnection) << "held " << held;
  for (int fd : fds) ::close(fd);
  EXPECT_TRUE(Holds(*server, [](std::int64_t now) { return now == 0; }));
}

}  // namespace
