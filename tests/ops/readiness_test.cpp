// The readiness probe's checks: reused while fresh, shared by the probes
// that arrive while one runs, and a probe's answer within its limit.
#include "ops/readiness.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A check that counts its runs and answers `ok` once `go` holds.
std::function<err::Result<void>()> Counting(std::atomic<int>& runs, bool ok, const std::atomic<bool>& go) {
  return [&runs, ok, &go]() -> err::Result<void> {
    runs.fetch_add(1);
    while (!go.load()) std::this_thread::sleep_for(1ms);
    if (!ok) return err::Fail(err::Code::kUnavailable, "no database");
    return err::Ok();
  };
}

// Asks `probes` times at once, each on a thread of its own.
std::vector<bool> Probe(ops::Readiness& readiness, int probes) {
  std::vector<std::future<bool>> asked;
  for (int i = 0; i < probes; ++i)
    asked.push_back(std::async(std::launch::async, [&] { return readiness.Ready(); }));
  std::vector<bool> answers;
  for (auto& a : asked) answers.push_back(a.get());
  return answers;
}

TEST(Readiness, AFreshCheckIsReused) {
  std::atomic<int> runs{0};
  const std::atomic<bool> go{true};
  ops::Readiness readiness(Counting(runs, true, go), 30s, 1h);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Probe(readiness, 1), std::vector<bool>{true});
  EXPECT_EQ(runs.load(), 1);
}

TEST(Readiness, ProbesWhileACheckRunsShareIt) {
  std::atomic<int> runs{0};
  std::atomic<bool> go{false};
  ops::Readiness readiness(Counting(runs, true, go), 30s, 0ms);
  auto waiting = std::async(std::launch::async, [&] { return Probe(readiness, 5); });
  while (runs.load() == 0) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(100ms);  // the other probes arrive meanwhile
  go = true;
  EXPECT_EQ(waiting.get(), std::vector<bool>(5, true));
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(Probe(readiness, 1), std::vector<bool>{true});
  EXPECT_EQ(runs.load(), 2) << "a check older than the freshness is run again";
}

TEST(Readiness, AFailedOrUnfinishedCheckIsNotReady) {
  std::atomic<int> runs{0};
  std::atomic<bool> go{true};
  {
    ops::Readiness failing(Counting(runs, false, go), 30s, 0ms);
    EXPECT_EQ(Probe(failing, 2), std::vector<bool>(2, false));
  }
  go = false;  // still running when the probes' limit passes
  ops::Readiness stalled(Counting(runs, true, go), 100ms, 0ms);
  EXPECT_EQ(Probe(stalled, 3), std::vector<bool>(3, false));
  go = true;
}

}  // namespace
