#include "pg/timestamp.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono;

TEST(Timestamp, ReadsIsoOutputAtEveryOffsetForm) {
  const sys_seconds noon_utc = sys_days{2024y / May / 1} + 12h;
  struct Case {
    const char* text;
    sys_seconds want;
  } cases[] = {
      {"2024-05-01 12:00:00+00", noon_utc},
      {"2024-05-01 14:00:00+02", noon_utc},
      {"2024-05-01 07:00:00-05", noon_utc},
      {"2024-05-01 17:30:00+05:30", noon_utc},
      {"2024-05-01 12:00:00.999999+00", noon_utc},  // fraction dropped, not rounded
      {"2024-05-01 12:00:00", noon_utc},            // no zone: UTC
      {"2024-05-01 11:59:21-00:00:39", noon_utc},   // historic offsets have seconds
      {"10000-01-01 00:00:00+00", sys_days{year{10000} / January / 1}},
  };
  for (const Case& c : cases) {
    auto t = pg::ParseTimestamp(c.text);
    ASSERT_TRUE(t) << c.text << ": " << t.error().text();
    EXPECT_EQ(*t, c.want) << c.text;
  }
}

TEST(Timestamp, RefusesWhatIsNotAnIsoTimestamp) {
  for (const char* text : {"", "infinity", "-infinity", "0044-03-15 12:00:00+00 BC", "2024-02-30 00:00:00+00",
                           "2024-05-01T12:00:00Z", "05/01/2024 12:00:00", "2024-05-01 12:00:00+",
                           "2024-05-01 12:00:00+02 extra", "Wed May 01 12:00:00 2024 UTC"}) {
    EXPECT_FALSE(pg::ParseTimestamp(text)) << text;
  }
}

}  // namespace
