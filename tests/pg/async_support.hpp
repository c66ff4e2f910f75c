#pragma once
// Helpers for the tests of the asynchronous pool: coroutines run on an
// io_context driven by the test's own thread.
#include <utility>  // before Asio (Boost 1.74)

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string_view>

#include "pg/async_pool.hpp"

namespace asynctest {

namespace asio = boost::asio;

// Starts the coroutine (a callable returning asio::awaitable<void>) on the
// context; an exception escaping it comes out of the context's run().
template <class F>
void Spawn(asio::io_context& context, F f) {
  asio::co_spawn(context, std::move(f), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
}

// Runs the context on this thread until nothing is left to do.
inline void RunAll(asio::io_context& context) {
  context.restart();
  context.run();
}

// Lets the context run other work for a while: paces loops that wait for a
// condition seen from outside (never a measure of anything).
inline asio::awaitable<void> Pause(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

// Threads of this process now.
inline int ThreadCount() {
  int n = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// The options with the statements the run asks for: TEST_PG_STATEMENTS=unnamed
// sends every statement unnamed, as the suite does when it runs again through
// a pooler in transaction mode (tests/pg/through_pgbouncer.sh).
inline pg::AsyncPool::Options AsConfigured(pg::AsyncPool::Options options = {}) {
  const char* statements = std::getenv("TEST_PG_STATEMENTS");
  if (statements != nullptr && std::string_view(statements) == "unnamed") options.named_statements = false;
  return options;
}

}  // namespace asynctest
