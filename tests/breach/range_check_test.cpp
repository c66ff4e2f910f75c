/*
 * Runs RangeCheck against a fake range service and looks at both ends: the count or error the
 * caller gets, and the requests the fake received. The fixture starts the fake with a known
 * password list, and the tests then switch its mode, stop it or ask it under a wrong path. Each
 * lookup carries a deadline, and one that has already passed must end the call before a request
 * goes out.
 */
#include "breach/range_check.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "harness/fake_breach.hpp"
#include "offload/await.hpp"

namespace {

using harness::FakeBreach;
using Clock = breach::RangeCheck::Clock;

// GoogleTest builds a new fixture for each test, so the request log starts empty and a fake
// stopped in one test does not affect the next.
class RangeCheckTest : public ::testing::Test {
 protected:
  // "password1" is named twice: seen twice.
  FakeBreach fake{{"password1", "password1", "qwertyuiop"}};

  void SetUp() override { ASSERT_TRUE(fake.ready()) << fake.why(); }
  // Worked out anew at each call, so every lookup in a loop gets its own two seconds.
  static Clock::time_point Soon() { return Clock::now() + std::chrono::seconds(2); }
};

TEST_F(RangeCheckTest, FindsListedPasswordsAndSendsOnlyPaddedPrefixes) {
  const breach::RangeCheck check(fake.url());
  struct Case {
    const char* password;
    std::uint64_t times;
  };
  // The last password is not in the fake's list: that is a successful answer of 0, not an error.
  for (const Case c :
       {Case{"password1", 2}, Case{"qwertyuiop", 1}, Case{"correct horse battery staple", 0}}) {
    SCOPED_TRACE(c.password);
    const auto times = check.TimesSeen(c.password, Soon());
    ASSERT_TRUE(times.has_value()) << times.error().text();
    EXPECT_EQ(*times, c.times);
  }
  // The same through the workers, as the site asks.
  offload::Workers workers(1);
  const auto on_worker = offload::Await(check.TimesSeenOn(workers, "password1"));
  ASSERT_TRUE(on_worker.has_value()) << on_worker.error().text();
  EXPECT_EQ(*on_worker, 2u);

  const auto received = fake.Requests();
  // Three direct lookups and one through the worker. "password1" is asked twice and sent twice, so
  // an earlier answer is not reused.
  ASSERT_EQ(received.size(), 4u);
  for (const auto& r : received) {
    EXPECT_TRUE(std::regex_match(r.target, std::regex("/range/[0-9A-F]{5}"))) << r.target;
    EXPECT_EQ(r.add_padding, "true") << r.target;
  }
  // The first lookup was for "password1", which ties the path sent to the prefix that RangeKeyOf
  // computes.
  EXPECT_EQ(received[0].target, "/range/" + breach::RangeKeyOf("password1").prefix);
}

TEST_F(RangeCheckTest, SaysWhyWhenTheApiCannotAnswer) {
  // Half a second is well under the two seconds that Soon() allows.
  const breach::RangeCheck check(fake.url(), std::chrono::milliseconds(500));
  struct Case {
    const char* name;
    std::function<bool()> make;
    err::Code code;
  };
  // The order matters: the row that stops the fake comes last, because the rows before it need the
  // fake still listening.
  const Case cases[] = {
      {"an HTML page", [&] { return fake.SetMode(FakeBreach::Mode::kGarbage); }, err::Code::kInternal},
      {"no answer in time", [&] { return fake.SetMode(FakeBreach::Mode::kHang); },
       err::Code::kDeadlineExceeded},
      {"nothing listening",
       [&] {
         fake.Stop();
         return true;
       },
       err::Code::kUnavailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fake that did not change its mode would make the row test the wrong failure, so the test
    // ends here.
    ASSERT_TRUE(c.make());
    const auto times = check.TimesSeen("password1", Soon());
    ASSERT_FALSE(times.has_value()) << *times;
    EXPECT_EQ(times.error().code(), c.code) << times.error().text();
  }
}

TEST_F(RangeCheckTest, AWrongBaseIsUnavailableAndAPassedDeadlineSendsNothing) {
  // The fake is up but does not serve this path. That must come out as kUnavailable, not as an
  // unreadable answer or a count of zero.
  const breach::RangeCheck wrong_path(fake.url() + "nothing/");
  const auto not_found = wrong_path.TimesSeen("password1", Soon());
  ASSERT_FALSE(not_found.has_value());
  EXPECT_EQ(not_found.error().code(), err::Code::kUnavailable) << not_found.error().text();

  const breach::RangeCheck check(fake.url());
  const auto late = check.TimesSeen("password1", Clock::now() - std::chrono::milliseconds(1));
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().code(), err::Code::kDeadlineExceeded);
  // Both checks use the same fake, so its log covers both calls: the wrong path accounts for the
  // single entry and the late call added none.
  EXPECT_EQ(fake.Requests().size(), 1u) << "only the wrong base was asked";
}

}  // namespace
