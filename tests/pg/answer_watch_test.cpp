// The shared timer of a pool's answer deadlines, on an io_context driven by
// the test's thread.
#include "pg/answer_watch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using namespace std::chrono_literals;

struct Target : pg::AnswerWatch::Target {
  Target(char name, std::string& log) : name(name), log(log) {}
  void Overdue() override { log += name; }
  char name;
  std::string& log;
};

TEST(AnswerWatch, OverdueStatementsAreCalledOnceInOrderAndStoppedOnesNever) {
  boost::asio::io_context context;
  auto watch = std::make_shared<pg::AnswerWatch>(context, 20ms);
  std::string log;
  Target a('a', log), b('b', log), c('c', log), d('d', log);
  watch->Start(a);
  auto tb = watch->Start(b);
  watch->Start(c);
  watch->Stop(tb);
  // run() returns once nothing is watched: the calls have been made.
  context.run();
  EXPECT_EQ(log, "ac");

  // After a quiet spell the timer is set again for the next statement.
  watch->Start(d);
  context.restart();
  context.run();
  EXPECT_EQ(log, "acd");
}

TEST(AnswerWatch, NothingWatchedLeavesTheContextNothingToWaitFor) {
  boost::asio::io_context context;
  auto watch = std::make_shared<pg::AnswerWatch>(context, std::chrono::hours{1});
  std::string log;
  Target a('a', log), b('b', log);
  auto ta = watch->Start(a);
  auto tb = watch->Start(b);
  watch->Stop(ta);
  watch->Stop(tb);
  // A timer left set for the hour would keep run_for going to its end.
  context.run_for(30s);
  EXPECT_TRUE(context.stopped()) << "the idle watch keeps the context busy";
  EXPECT_EQ(log, "");
}

}  // namespace
