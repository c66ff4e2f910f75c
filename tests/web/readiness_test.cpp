// The readiness probe's checks: reused while fresh, shared by the probes
// that arrive while one runs, and a probe's answer within its limit.
#include "ops/readiness.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <vector>

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// A check that counts its runs and answers `ok` after `takes`.
ops::Readiness::Check Counting(std::atomic<int>& runs, bool ok, std::chrono::milliseconds takes = 0ms) {
  return [&runs, ok, takes]() -> asio::awaitable<err::Result<void>> {
    runs.fetch_add(1);
    asio::steady_timer t(co_await asio::this_coro::executor, takes);
    boost::system::error_code ec;
    co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (!ok) co_return err::Fail(err::Code::kUnavailable, "no database");
    co_return err::Ok();
  };
}

// Asks `probes` times at once, on one thread as the server's I/O threads do.
std::vector<bool> Probe(ops::Readiness& readiness, int probes) {
  asio::io_context context(1);
  std::vector<bool> answers;
  for (int i = 0; i < probes; ++i)
    asio::co_spawn(context, readiness.Ready(),
                   [&answers](std::exception_ptr, bool ready) { answers.push_back(ready); });
  context.run();
  return answers;
}

TEST(Readiness, AFreshCheckIsReused) {
  std::atomic<int> runs{0};
  ops::Readiness readiness(Counting(runs, true), 30s, 1h);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Probe(readiness, 1), std::vector<bool>{true});
  EXPECT_EQ(runs.load(), 1);
}

TEST(Readiness, ProbesWhileACheckRunsShareIt) {
  std::atomic<int> runs{0};
  ops::Readiness readiness(Counting(runs, true, 200ms), 30s, 0ms);
  EXPECT_EQ(Probe(readiness, 5), std::vector<bool>(5, true));
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(Probe(readiness, 1), std::vector<bool>{true});
  EXPECT_EQ(runs.load(), 2) << "a check older than the freshness is run again";
}

TEST(Readiness, AFailedOrUnfinishedCheckIsNotReady) {
  std::atomic<int> runs{0};
  ops::Readiness failing(Counting(runs, false), 30s, 0ms);
  EXPECT_EQ(Probe(failing, 2), std::vector<bool>(2, false));

  // Still running when the probes' limit passes.
  ops::Readiness stalled(Counting(runs, true, 1h), 100ms, 0ms);
  EXPECT_EQ(Probe(stalled, 3), std::vector<bool>(3, false));
}

}  // namespace
