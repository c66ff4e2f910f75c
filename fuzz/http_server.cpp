// Raw bytes through the real HTTP server: the server runs once, on a thread
// of this process, on a free loopback port; each input is sent on a fresh
// connection from a fresh loopback address, the client half-closes, and the answer is read until the
// server closes. The handler reads what handlers read: the form, cookies
// and the route table's cleaned paths.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "check.hpp"
#include "http/cookie.hpp"
#include "http/form.hpp"
#include "http/router.hpp"
#include "http/server.hpp"

namespace {

// How long the server may take to answer and close; far more than it needs.
constexpr int kCloseTimeoutMs = 10000;

int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

// The next loopback source address, 127.0.0.1 to 127.255.255.254 in turn.
// The client half-closes first (that is how the server learns where the
// input ends), so each connection leaves a TIME_WAIT behind on the client's
// side for a minute, and one source address has only the ephemeral ports to
// give: a fast run used them all up wherever the kernel does not reuse them
// early. A fresh source address per input never meets its own TIME_WAITs.
uint32_t NextSourceAddress() {
  static uint32_t next = 0;
  const uint32_t host = 1 + next++ % 0xfffffe;
  return 0x7f000000u | host;
}

int Connect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(NextSourceAddress());
  const int one = 1;  // the port is chosen at connect, for the whole address pair
  ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    const int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

http::AsyncHandler EchoHandler() {
  using boost::asio::awaitable;
  auto router = std::make_shared<http::Router>();
  router->Handle("/", [](http::ResponseWriter& w, http::Request& r) -> awaitable<void> {
    w.header().Set("Content-Type", "text/plain; charset=utf-8");
    w.Write(r.method + " " + r.path + "\n");
    w.Write("name=" + http::FormValue(r, "name") + "\n");
    w.Write("id=" + http::FindCookie(r.headers, "id").value_or("-") + "\n");
    co_return;
  });
  router->Handle("/empty", [](http::ResponseWriter& w, http::Request&) -> awaitable<void> {
    w.WriteHeader(204);
    co_return;
  });
  router->Handle("/fault", [](http::ResponseWriter&, http::Request& r) -> awaitable<void> {
    if (r.method == "THROW") throw std::runtime_error("handler fault");
    co_return;
  });
  // The chain keeps the router alive: it lives as long as the server.
  return [router, serve = router->Matching(router->Dispatching())](http::ResponseWriter& w,
                                                                   http::Request& r) { return serve(w, r); };
}

// Starts the server once and waits until it accepts.
int ServerPort() {
  static const int port = [] {
    const int p = FreePort();
    FUZZ_CHECK(p > 0, "a free port");
    http::ServerOptions options;
    options.io_threads = 1;
    options.max_header_bytes = 8192;
    options.max_body_bytes = 4096;
    std::thread([p, options] {
      auto served =
          http::Serve({{.addr = "127.0.0.1:" + std::to_string(p), .handler = EchoHandler()}}, options);
      std::fprintf(stderr, "server ended: %s\n", served ? "without an error" : served.error().text().c_str());
      std::abort();
    }).detach();
    for (int i = 0; i < 500; ++i) {
      int fd = Connect(p);
      if (fd >= 0) {
        ::close(fd);
        return p;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FUZZ_CHECK(false, "the server starts");
    return 0;
  }();
  return port;
}

// Walks the answers back to back: each is a whole HTTP/1.1 response whose
// Content-Length covers exactly its body. (Not for HEAD, whose answers
// announce a length without a body.)
bool WellFramed(std::string_view stream) {
  while (!stream.empty()) {
    if (!stream.starts_with("HTTP/1.1 ") || stream.size() < 12) return false;
    const size_t end = stream.find("\r\n\r\n");
    if (end == std::string_view::npos) return false;
    const std::string_view head = stream.substr(0, end + 2);
    const int status = (stream[9] - '0') * 100 + (stream[10] - '0') * 10 + (stream[11] - '0');
    size_t length = 0;
    const size_t at = head.find("\r\nContent-Length: ");
    if (at != std::string_view::npos) length = std::strtoull(head.data() + at + 18, nullptr, 10);
    if (status < 200 || status == 204 || status == 304) length = 0;
    stream.remove_prefix(end + 4);
    if (stream.size() < length) return false;
    stream.remove_prefix(length);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int port = ServerPort();
  int fd = Connect(port);
  if (fd < 0) std::perror("connect");
  FUZZ_CHECK(fd >= 0, "the server keeps accepting");
  size_t sent = 0;
  while (sent < size) {
    ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may answer and close before reading everything
    sent += static_cast<size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);

  std::string answer;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCloseTimeoutMs);
  bool closed = false, reset = false;
  while (!closed) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[16384];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      closed = true;
      reset = n < 0;  // a server closing on unread input resets; what was in flight may be lost
    } else {
      answer.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  FUZZ_CHECK(closed, "the server closes after the client half-closes");
  if (!answer.empty()) FUZZ_CHECK(answer.starts_with("HTTP/1.1 "), "answers are HTTP/1.1 responses");
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (!reset && input.find("HEAD") == std::string_view::npos)
    FUZZ_CHECK(WellFramed(answer), "answers are framed by their Content-Length");
  return 0;
}
