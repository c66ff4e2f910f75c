// The server with coroutine handlers, over real sockets: a handler that
// awaits holds no thread, blocking work goes to the workers, faults are
// answered 500 and a stop lets the request in flight finish.
#include <utility>  // before Asio (Boost 1.74)

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <condition_variable>
#include <csignal>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "harness/process.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "loopback.hpp"
#include "offload/workers.hpp"

namespace {

namespace asio = boost::asio;
using namespace loopback;

std::string ThisThread() {
  std::ostringstream out;
  out << std::this_thread::get_id();
  return out.str();
}

std::string Name(const http::Request& r) { return r.path.substr(r.pattern.size()); }

// Coroutines of one I/O thread waiting for each other; only that thread
// touches a gate.
struct Gate {
  int arrived = 0;
  bool open = false;
  std::vector<asio::steady_timer*> sleepers;

  void WakeAll() {
    for (auto* t : sleepers) t->cancel();
    sleepers.clear();
  }
  asio::awaitable<void> Sleep() {
    asio::steady_timer t(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
    sleepers.push_back(&t);
    boost::system::error_code ec;
    co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
};

// The gates of the shared server, by name (its one I/O thread only).
std::map<std::string, Gate>& Gates() {
  static std::map<std::string, Gate> gates;
  return gates;
}

// /wait/<gate>: arrives, then waits until the gate opens.
asio::awaitable<void> WaitAtGate(http::ResponseWriter& w, http::Request& r) {
  Gate& g = Gates()[Name(r)];
  ++g.arrived;
  g.WakeAll();
  while (!g.open) co_await g.Sleep();
  w.Write("through");
}

// /open/<gate>?<n>: waits for n arrivals, then opens the gate.
asio::awaitable<void> OpenGate(http::ResponseWriter& w, http::Request& r) {
  Gate& g = Gates()[Name(r)];
  const int n = std::stoi(r.query);
  while (g.arrived < n) co_await g.Sleep();
  g.open = true;
  g.WakeAll();
  w.Write("opened for " + std::to_string(n));
}

asio::awaitable<void> ThreadOfCoroutine(http::ResponseWriter& w, http::Request&) {
  w.Write(ThisThread());
  co_return;
}

asio::awaitable<void> FaultAtOnce(http::ResponseWriter& w, http::Request&) {
  w.Write("half an answer");
  throw std::runtime_error("fault");
  co_return;
}

asio::awaitable<void> FaultAfterWaiting(http::ResponseWriter& w, http::Request&) {
  w.Write("half an answer");
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  throw std::runtime_error("fault");
}

// Named flags that blocking handlers wait for, across threads.
class Flags {
 public:
  void Set(const std::string& name) {
    std::lock_guard lock(mu_);
    set_.insert(name);
    changed_.notify_all();
  }
  void Wait(const std::string& name) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return set_.contains(name); });
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::set<std::string> set_;
};
Flags flags;

offload::Workers& TheWorker() {
  static offload::Workers workers(1);
  return workers;
}

// Blocks on the only worker until /unblock/ sets its flag, then answers the
// worker's thread and the thread it resumed on.
asio::awaitable<void> Block(http::ResponseWriter& w, http::Request& r) {
  std::string worker;
  co_await TheWorker().Run([&] {
    flags.Wait(Name(r));
    worker = ThisThread();
  });
  w.Write(worker + " " + ThisThread());
}

// Never suspends: it runs on the I/O thread.
asio::awaitable<void> Unblock(http::ResponseWriter& w, http::Request& r) {
  flags.Set(Name(r));
  w.Write(ThisThread());
  co_return;
}

// One I/O thread and one worker: a request that held either would stall every other.
int ServerPort() {
  static const int port = [] {
    const int p = harness::FreePort();
    static http::Router router;
    router.Handle("/wait/", WaitAtGate);
    router.Handle("/open/", OpenGate);
    router.Handle("/thread/coroutine", ThreadOfCoroutine);
    router.Handle("/block/", Block);
    router.Handle("/unblock/", Unblock);
    router.Handle("/fault/at-once", FaultAtOnce);
    router.Handle("/fault/after-waiting", FaultAfterWaiting);
    http::ServerOptions options{.io_threads = 1};
    http::Listener listener{.addr = "127.0.0.1:" + std::to_string(p),
                            .handler = router.Matching(router.Dispatching())};
    std::thread([listener, options] {
      auto served = http::Serve({listener}, options);
      ADD_FAILURE() << "the server ended: " << (served ? "ok" : served.error().text());
    }).detach();
    WaitUntilAccepting(p);
    return p;
  }();
  return port;
}

std::string Get(const std::string& path) { return "GET " + path + " HTTP/1.1\r\nConnection: close\r\n\r\n"; }

std::string BodyOf(const std::string& answer) {
  const size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? "" : answer.substr(end + 4);
}

// Every waiter holds the request open until the last one has arrived and the
// gate opens: with one I/O thread and one worker, they all complete only if
// none holds a thread while it waits.
TEST(AsyncServer, AwaitingHandlersHoldNoThread) {
  constexpr int kWaiters = 8;
  std::vector<int> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    int fd = Connect(ServerPort());
    ASSERT_GE(fd, 0);
    SendAll(fd, Get("/wait/eight"));
    waiters.push_back(fd);
  }
  const std::string opened = Exchange(ServerPort(), Get("/open/eight?" + std::to_string(kWaiters)));
  EXPECT_TRUE(opened.starts_with("HTTP/1.1 200 OK\r\n")) << opened;
  EXPECT_EQ(BodyOf(opened), "opened for 8");
  for (int fd : waiters) {
    const std::string got = ReadToEnd(fd);
    ::close(fd);
    EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\n")) << got;
    EXPECT_EQ(BodyOf(got), "through");
  }
}

// The blocking work holds the only worker until a handler served meanwhile
// on the I/O thread releases it; its coroutine then resumes on the I/O thread.
TEST(AsyncServer, RunsBlockingWorkOnTheWorkersAndHandlersOnTheIoThread) {
  int blocked = Connect(ServerPort());
  ASSERT_GE(blocked, 0);
  SendAll(blocked, Get("/block/one"));
  const std::string io_thread = BodyOf(Exchange(ServerPort(), Get("/unblock/one")));
  const std::string threads = BodyOf(ReadToEnd(blocked));
  ::close(blocked);
  ASSERT_FALSE(io_thread.empty());
  const size_t space = threads.find(' ');
  ASSERT_NE(space, std::string::npos) << threads;
  EXPECT_NE(threads.substr(0, space), io_thread) << "the blocking work ran on the worker";
  EXPECT_EQ(threads.substr(space + 1), io_thread) << "the coroutine resumed on its I/O thread";
  EXPECT_EQ(BodyOf(Exchange(ServerPort(), Get("/thread/coroutine"))), io_thread);
}

// A coroutine that throws, before or after it first waits, gets a plain 500,
// and the connection closes.
TEST(AsyncServer, AnswersAHandlerFaultWith500AndCloses) {
  for (const std::string path : {"/fault/at-once", "/fault/after-waiting"}) {
    const std::string got = Exchange(
        ServerPort(), "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\nGET /thread/coroutine HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(got.starts_with("HTTP/1.1 500 Internal Server Error\r\n")) << got;
    EXPECT_NE(got.find("\r\nConnection: close\r\n"), std::string::npos) << got;
    EXPECT_TRUE(got.ends_with("\r\n\r\nInternal Server Error\n")) << got;
  }
}

// A request held at a gate that the test opens from its own thread, through
// the executor of the coroutine that waits.
struct HeldRequest {
  std::mutex mu;
  std::condition_variable arrived;
  std::optional<asio::any_io_executor> executor;
  Gate gate;  // only the server's one I/O thread touches it
};
HeldRequest held;

asio::awaitable<void> Hold(http::ResponseWriter& w, http::Request&) {
  {
    std::lock_guard lock(held.mu);
    held.executor = co_await asio::this_coro::executor;
    held.arrived.notify_all();
  }
  while (!held.gate.open) co_await held.gate.Sleep();
  w.Write("through");
}

// A stop signal closes the listener at once but lets the coroutine in flight
// finish, its answer the connection's last; serving then ends with success.
TEST(AsyncServer, StopsGracefullyAfterTheRequestInFlight) {
  const int port = harness::FreePort();
  http::Listener listener{.addr = "127.0.0.1:" + std::to_string(port), .handler = Hold};
  std::optional<err::Result<void>> served;
  std::thread serving(
      [&] { served = http::Serve({listener}, {.io_threads = 1, .stop_signals = {SIGUSR1}}); });
  int fd = -1;
  for (int i = 0; i < 100000 && fd < 0; ++i) {
    fd = Connect(port);
    if (fd < 0) std::this_thread::yield();
  }
  ASSERT_GE(fd, 0);
  SendAll(fd, "GET /held HTTP/1.1\r\nHost: x\r\n\r\n");
  asio::any_io_executor executor;
  {
    std::unique_lock lock(held.mu);
    held.arrived.wait(lock, [] { return held.executor.has_value(); });
    executor = *held.executor;
  }
  std::raise(SIGUSR1);
  // The listener closes first: new connections are refused.
  bool refused = false;
  for (int i = 0; i < 100000 && !refused; ++i) {
    int other = Connect(port);
    refused = other < 0;
    if (!refused) ::close(other);
    std::this_thread::yield();
  }
  EXPECT_TRUE(refused);
  asio::post(executor, [] {
    held.gate.open = true;
    held.gate.WakeAll();
  });
  const std::string got = ReadToEnd(fd);
  ::close(fd);
  serving.join();
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\n")) << got;
  EXPECT_NE(got.find("\r\nConnection: close\r\n"), std::string::npos) << got;
  EXPECT_EQ(BodyOf(got), "through");
  ASSERT_TRUE(served.has_value());
  EXPECT_TRUE(served->has_value()) << served->error().text();
}

}  // namespace
