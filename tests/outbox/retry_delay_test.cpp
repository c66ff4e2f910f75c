// When queued mail that failed for now is tried again, and when it is given up.
#include <gtest/gtest.h>

#include <optional>

#include "outbox/mail_delivery.hpp"

namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

TEST(RetryDelay, GrowsThenHourlyForADay) {
  const struct {
    int attempts;
    seconds age;
    std::optional<seconds> want;
  } cases[] = {
      {1, seconds(0), minutes(1)},
      {2, minutes(1), minutes(5)},
      {3, minutes(6), minutes(15)},
      {4, minutes(21), hours(1)},
      {5, minutes(81), hours(1)},
      {20, hours(22), hours(1)},
      {24, hours(23), hours(1)},  // the last attempt lands on the day's end
      {25, hours(23) + seconds(1), std::nullopt},
      {2, hours(30), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attempts);
    EXPECT_EQ(outbox::RetryDelay(c.attempts, c.age), c.want);
  }
}

}  // namespace
