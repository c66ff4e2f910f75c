// The server over real sockets: its own answers (no handler involved), the
// request loop around the handler, and why serving cannot begin.
#include "http/server.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "harness/process.hpp"
#include "http/router.hpp"
#include "loopback.hpp"

namespace {

using namespace loopback;

// One server per test process, on a free loopback port: serving never ends.
int ServerPort() {
  // The static is initialised by the first caller, so later tests in the process reuse the same
  // port and server. The function returns only after the wait for the port to accept, which lets a
  // test connect at once.
  static const int port = [] {
    const int p = harness::FreePort();
    auto router = std::make_shared<http::Router>();
    router->Handle("/", [](http::ResponseWriter& w, http::Request& r) -> boost::asio::awaitable<void> {
      w.header().Set("Content-Type", "text/plain");
      // Echoes what the handler was given, so a test can tell from the reply which request was
      // read and where its body ended.
      w.Write(r.method + " " + r.path + " body=" + (r.body_too_large ? "too large" : r.body));
      co_return;
    });
    router->Handle("/fault", [](http::ResponseWriter& w, http::Request&) -> boost::asio::awaitable<void> {
      w.Write("half an answer");
      throw std::runtime_error("fault");
      co_return;
    });
    // Limits are kept small so that short requests can pass them. The tests below count against
    // these numbers, so changing one means changing their inputs.
    http::ServerOptions options{.max_header_bytes = 1024,
                                .max_body_bytes = 64,
                                .max_read_buffer_bytes = 2048,
                                .max_header_fields = 10,
                                .max_chunk_extension_bytes = 32,
                                .max_trailer_bytes = 64,
                                .io_threads = 1};
    // The lambda copies the shared pointer, so the router lives as long as the thread that serves
    // from it. The thread is detached because serving is not expected to end; if it does, that is
    // reported as a test failure.
    std::thread([p, router, options] {
      auto ended = http::Serve(
          {{.addr = "127.0.0.1:" + std::to_string(p), .handler = router->Matching(router->Dispatching())}},
          options);
      ADD_FAILURE() << "the server ended: " << (ended ? "without an error" : ended.error().text());
    }).detach();
    WaitUntilAccepting(p);
    return p;
  }();
  return port;
}

// The body is the status line itself, so the length follows from it: "400 Bad Request" gives
// Content-Length 15. Header order counts, since replies are compared byte for byte.
std::string Bare(const std::string& status_line) {
  return "HTTP/1.1 " + status_line +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\nContent-Length: " +
         std::to_string(status_line.size()) + "\r\n\r\n" + status_line;
}

TEST(Server, AnswersMalformedRequestsByItselfAndCloses) {
  struct Case {
    std::string raw;
    std::string answer;
  } cases[] = {
      {"NONSENSE\r\n\r\n", Bare("400 Bad Request")},
      {"GET /a%zz HTTP/1.1\r\nHost: x\r\n\r\n", Bare("400 Bad Request")},
      {"GET / HTTP/2.0\r\nHost: x\r\n\r\n", Bare("400 Bad Request")},  // the parser knows 1.0 and 1.1 only
      {"GET / HTTP/1.1\r\nX-Big: " + std::string(2000, 'a') + "\r\n\r\n",
       Bare("431 Request Header Fields Too Large")},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", Bare("400 Bad Request")},
      {"GET /x HTTP/1.1\r\nHost: x\r\n", ""},                    // the client left mid-head: no answer
      {"POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", ""},  // and mid-body
  };
  // The whole reply is compared, so a second response after the first would fail the case as well.
  for (const auto& c : cases) EXPECT_EQ(Exchange(ServerPort(), c.raw), c.answer) << c.raw.substr(0, 40);
}

// Framing the server cannot trust is refused before anything after it is
// read as a request of its own (a proxy in front may frame it otherwise).
TEST(Server, RefusesFramingBeyondItsLimits) {
  const std::string post = "POST / HTTP/1.1\r\nHost: x\r\n";
  const std::string chunked = post + "Transfer-Encoding: chunked\r\n\r\n";
  // A complete request placed behind a refused one: had the server read on, its echo would follow
  // the 400 and break the comparison.
  const std::string smuggled = "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
  std::string many_fields = "GET / HTTP/1.1\r\n";
  // Eleven fields against a limit of ten. Each is only a few bytes, so the head stays far below
  // 1024 and the count alone causes the 431.
  for (int i = 0; i < 11; ++i) many_fields += "A" + std::to_string(i) + ":\r\n";
  std::string many_extensions = chunked;
  // One extension, ";ext=12", is 7 bytes and fits the limit of 32 alone. Only the sum passes it:
  // four chunks make 28, the fifth 35.
  for (int i = 0; i < 6; ++i) many_extensions += "1;ext=12\r\nx\r\n";
  struct Case {
    std::string raw;
    std::string answer;
  } cases[] = {
      {many_fields + "\r\n", Bare("431 Request Header Fields Too Large")},
      {post + "Transfer-Encoding: gzip\r\n\r\n" + smuggled, Bare("400 Bad Request")},
      {post + "Transfer-Encoding: gzip\r\nContent-Length: 0\r\n\r\n" + smuggled, Bare("400 Bad Request")},
      {post + "Transfer-Encoding: chunked, identity\r\n\r\n" + smuggled, Bare("400 Bad Request")},
      {post + "Transfer-Encoding: chunked;q=1\r\n\r\n" + smuggled, Bare("400 Bad Request")},
      {post + "Transfer-Encoding: chunked, chunked\r\n\r\n0\r\n\r\n", Bare("400 Bad Request")},
      {post + "Transfer-Encoding: \r\n\r\n" + smuggled, Bare("400 Bad Request")},
      {post + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", Bare("501 Not Implemented")},
      {post + "Transfer-Encoding: zstd\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       Bare("501 Not Implemented")},
      {chunked + "1;" + std::string(40, 'e') + "\r\nx\r\n0\r\n\r\n", Bare("400 Bad Request")},
      {many_extensions + "0\r\n\r\n", Bare("400 Bad Request")},  // 42 bytes of extensions in all
      {chunked + "0\r\nX-Trailer: " + std::string(60, 't') + "\r\n\r\n", Bare("400 Bad Request")},
      // No end in sight within the read buffer: a chunk line, a trailer block.
      {chunked + "1;" + std::string(4096, 'e'), Bare("400 Bad Request")},
      {chunked + "0\r\n" + std::string(4096, 't'), Bare("400 Bad Request")},
  };
  for (const auto& c : cases) EXPECT_EQ(Exchange(ServerPort(), c.raw), c.answer) << c.raw.substr(0, 80);
}

// The refusal comes as soon as the limit is passed, while the client may
// still be sending: the server does not first hold all it is sent.
TEST(Server, RefusesAnOversizedChunkLineWhileItArrives) {
  int fd = Connect(ServerPort());
  ASSERT_GE(fd, 0);
  // The chunk line has no end and the socket stays open, so the answer cannot be prompted by the
  // line ending or by the client leaving.
  SendAll(fd, "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1;" + std::string(8192, 'e'));
  const std::string want = Bare("400 Bad Request");
  // Sized to the expected answer so that the loop ends once it has arrived, without waiting for
  // the server to close.
  std::string got(want.size(), '\0');
  pollfd p{.fd = fd, .events = POLLIN};
  size_t have = 0;
  // A wait of 30 seconds without data ends the loop, so a server that says nothing fails the
  // comparison instead of hanging the test.
  while (have < got.size() && ::poll(&p, 1, 30000) == 1) {
    ssize_t n = ::recv(fd, got.data() + have, got.size() - have, 0);
    if (n <= 0) break;
    have += static_cast<size_t>(n);
  }
  ::close(fd);
  EXPECT_EQ(got.substr(0, have), want);
}

TEST(Server, AcceptsFramingWithinItsLimits) {
  std::string ten_fields = "GET /ten HTTP/1.1\r\n";
  // Nine fields here and the Host line added below make exactly ten, the limit itself.
  for (int i = 0; i < 9; ++i) ten_fields += "A" + std::to_string(i) + ":\r\n";
  // Three requests are sent at once on one connection. The middle one has a 4-byte extension and a
  // short trailer, both allowed, and spells the coding "Chunked", so its name must be matched
  // without regard to case.
  const std::string got =
      Exchange(ServerPort(), ten_fields +
                                 "Host: x\r\n\r\n"
                                 "POST /chunks HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n"
                                 "2;a=b\r\nab\r\n1\r\nc\r\n0\r\nX-Trailer: t\r\n\r\n"
                                 "GET /last HTTP/1.1\r\nConnection: close\r\n\r\n");
  EXPECT_NE(got.find("GET /ten body="), std::string::npos) << got;
  EXPECT_NE(got.find("POST /chunks body=abc"), std::string::npos) << got;
  EXPECT_TRUE(got.ends_with("GET /last body=")) << got;
}

// A handler that throws gets the plain 500 a handler would give, and the
// connection closes: what the handler left half-done cannot be trusted.
TEST(Server, AnswersAHandlerFaultWith500AndCloses) {
  const std::string got = Exchange(ServerPort(),
                                   "GET /fault HTTP/1.1\r\nHost: x\r\n\r\n"
                                   "GET /after HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(got.starts_with("HTTP/1.1 500 Internal Server Error\r\n")) << got;
  EXPECT_NE(got.find("\r\nContent-Type: text/plain; charset=utf-8\r\n"), std::string::npos) << got;
  EXPECT_NE(got.find("\r\nConnection: close\r\n"), std::string::npos) << got;
  // The blank line directly before the message shows that "half an answer" was discarded, not sent
  // in front of it.
  EXPECT_TRUE(got.ends_with("\r\n\r\nInternal Server Error\n")) << got;
  EXPECT_EQ(got.find("/after"), std::string::npos) << got;
}

// A body that arrives in pieces, part of it with its head and the next
// request right behind its end: the body is exactly its stated length.
TEST(Server, ABodyInPiecesEndsAtItsLengthAndTheNextRequestFollows) {
  const int fd = loopback::Connect(ServerPort());
  ASSERT_GE(fd, 0);
  // 57 and 3 make 60 bytes; the "end" mark shows that the last bytes came through.
  const std::string body = std::string(57, 'b') + "end";  // within the server's limit of 64
  loopback::SendAll(fd, "POST /p HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                            body.substr(0, 10));
  // The pause makes it likely that the server reads the head with the first 10 bytes alone, then
  // the other 50 together with the next request.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  loopback::SendAll(fd, body.substr(10) + "GET /next HTTP/1.0\r\n\r\n");
  const std::string got = loopback::ReadToEnd(fd);
  ::close(fd);
  // The next status line must follow the body at once: a byte too many or too few in the echo
  // breaks this match.
  EXPECT_NE(got.find("POST /p body=" + body + "HTTP/1.1 200"), std::string::npos) << got.substr(0, 200);
  EXPECT_TRUE(got.ends_with("\r\n\r\nGET /next body="))
      << got.substr(got.size() - std::min<size_t>(got.size(), 200));
}

TEST(Server, ServesRequestsInTurnUntilOneEndsTheConnection) {
  const std::string got = Exchange(ServerPort(),
                                   "GET /a HTTP/1.1\r\nHost: x\r\n\r\n"
                                   "POST /b HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello"
                                   "GET /c HTTP/1.0\r\n\r\n"
                                   "GET /never HTTP/1.1\r\n\r\n");
  const size_t a = got.find("GET /a body="), b = got.find("POST /b body=hello"), c = got.find("GET /c body=");
  ASSERT_NE(a, std::string::npos) << got;
  ASSERT_NE(b, std::string::npos) << got;
  ASSERT_NE(c, std::string::npos) << got;
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_EQ(got.find("/never"), std::string::npos) << "HTTP/1.0 without keep-alive closes";
  EXPECT_TRUE(got.ends_with("Connection: close\r\n\r\nGET /c body=")) << got;
}

TEST(Server, BodiesOverTheLimitReachTheHandlerUnread) {
  // Declared too large: not read at all. Found too large while reading (chunked): read up to the limit.
  for (const std::string& raw : {"POST /p HTTP/1.1\r\nContent-Length: 100\r\n\r\n" + std::string(100, 'x') +
                                     "GET /next HTTP/1.1\r\n\r\n",
                                 "POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n80\r\n" +
                                     std::string(128, 'x') + "\r\n0\r\n\r\nGET /next HTTP/1.1\r\n\r\n"}) {
    // The chunk size 80 is hexadecimal for the 128 bytes that follow, twice the limit of 64. In
    // both rows the reply must end with the first answer, so neither the leftover body nor "/next"
    // may be answered as a request.
    const std::string got = Exchange(ServerPort(), raw);
    EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\n")) << got;
    EXPECT_NE(got.find("\r\nConnection: close\r\n"), std::string::npos) << got;
    EXPECT_TRUE(got.ends_with("POST /p body=too large")) << got;
  }
}

TEST(Server, ContinuesAnExpectingClientBeforeReadingTheBody) {
  int fd = Connect(ServerPort());
  ASSERT_GE(fd, 0);
  SendAll(fd, "POST /e HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\nConnection: close\r\n\r\n");
  const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
  std::string got(kContinue.size(), '\0');
  // MSG_WAITALL blocks until the whole interim answer is in, and no more than that is taken, so
  // the final answer is left for ReadToEnd. A server that waited for the body first would stall
  // here, since "ok" is sent only afterwards.
  ASSERT_EQ(::recv(fd, got.data(), got.size(), MSG_WAITALL), static_cast<ssize_t>(got.size()));
  EXPECT_EQ(got, kContinue);
  SendAll(fd, "ok");
  got = ReadToEnd(fd);
  ::close(fd);
  EXPECT_TRUE(got.ends_with("POST /e body=ok")) << got;
}

TEST(Serve, ReturnsWhyItCannotServe) {
  // A port held by a listener of ours.
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  // Port 0 lets the kernel choose a free port; getsockname reads the choice back after the bind.
  sockaddr_in a{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}};
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const std::string held = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));

  struct Case {
    std::string addr;
    // A port in use gives kUnavailable, an address that cannot be used as written gives
    // kInvalidArgument. 65536 is one past the highest port, and a service name such as "http" is
    // not looked up.
    err::Code code;
    std::string text;
  } cases[] = {
      {held, err::Code::kUnavailable, "listen tcp " + held + ": bind: address already in use"},
      {"localhost", err::Code::kInvalidArgument,
       "listen tcp localhost: address localhost: missing port in address"},
      {"127.0.0.1:http", err::Code::kInvalidArgument,
       "listen tcp 127.0.0.1:http: address http: invalid port"},
      {"127.0.0.1:65536", err::Code::kInvalidArgument,
       "listen tcp 127.0.0.1:65536: address 65536: invalid port"},
  };
  for (const auto& c : cases) {
    // Each row must fail before serving starts, since a call that got as far as serving would not
    // come back.
    auto served =
        http::Serve({{.addr = c.addr,
                      .handler = [](http::ResponseWriter&, http::Request&) -> boost::asio::awaitable<void> {
                        co_return;
                      }}});
    ASSERT_FALSE(served) << c.addr;
    EXPECT_EQ(served.error().code(), c.code) << c.addr << ": " << err::CodeName(served.error().code());
    EXPECT_EQ(served.error().text(), c.text);
  }
  ::close(holder);
}

}  // namespace
