// FirstOf: the first wait to finish decides, the rest are cancelled, and the
// coroutine resumes only once every wait has finished.
#include "pg/first_of.hpp"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <optional>
#include <vector>

#include "async_support.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(FirstOf, TheFirstToFinishDecidesAndTheOthersEndBeforeTheCoroutineGoesOn) {
  asio::io_context context;
  asio::steady_timer soon(context), late(context), later(context);
  std::vector<int> finished;  // the waits in the order their completions ran
  std::optional<int> decided;
  size_t finished_when_decided = 0;
  auto timed = [&](asio::steady_timer& timer, std::chrono::milliseconds after, int id) {
    return pg::WaitStart<int>([&timer, after, id, &finished](std::function<void(int)> done) {
      timer.expires_after(after);
      timer.async_wait([id, done, &finished](const boost::system::error_code&) {
        finished.push_back(id);
        done(id);
      });
    });
  };
  asynctest::Spawn(context, [&]() -> asio::awaitable<void> {
    // Made before the co_await: g++ 12 cannot carry a braced list across one.
    std::vector<pg::WaitStart<int>> waits{timed(late, 60s, 2), timed(soon, 1ms, 1), timed(later, 120s, 3)};
    decided = co_await pg::FirstOf<int>(std::move(waits), [&] {
      late.cancel();
      later.cancel();
    });
    finished_when_decided = finished.size();
  });
  asynctest::RunAll(context);  // ends only if the long waits were cancelled
  ASSERT_TRUE(decided);
  EXPECT_EQ(*decided, 1);
  EXPECT_EQ(finished_when_decided, 3u) << "the coroutine went on before every wait had finished";
  ASSERT_EQ(finished.size(), 3u);
  EXPECT_EQ(finished.front(), 1);
}

TEST(FirstOf, AWaitThatFinishesAtOnceStillWaitsForTheRest) {
  asio::io_context context;
  asio::steady_timer pending(context);
  bool pending_finished = false;
  std::optional<int> decided;
  asynctest::Spawn(context, [&]() -> asio::awaitable<void> {
    std::vector<pg::WaitStart<int>> waits{[](std::function<void(int)> done) { done(7); },
                                          [&](std::function<void(int)> done) {
                                            pending.expires_after(60s);
                                            pending.async_wait([&, done](const boost::system::error_code&) {
                                              pending_finished = true;
                                              done(8);
                                            });
                                          }};
    decided = co_await pg::FirstOf<int>(std::move(waits), [&] { pending.cancel(); });
    EXPECT_TRUE(pending_finished);
  });
  asynctest::RunAll(context);
  ASSERT_TRUE(decided);
  EXPECT_EQ(*decided, 7);
}

}  // namespace
