#include "http/ranges.hpp"

#include <gtest/gtest.h>

namespace {

TEST(ParseRange, Table) {
  struct Case {
    const char* header;
    uint64_t size;
    std::vector<std::pair<uint64_t, uint64_t>> want;  // start, length
    std::optional<http::RangeError> error;
  } cases[] = {
      {"", 10, {}, {}},
      {"bytes=0-4", 10, {{0, 5}}, {}},
      {"bytes=5-", 10, {{5, 5}}, {}},
      {"bytes=-3", 10, {{7, 3}}, {}},
      {"bytes=-30", 10, {{0, 10}}, {}},
      {"bytes=8-100", 10, {{8, 2}}, {}},
      {"bytes=0-0, 2-3", 10, {{0, 1}, {2, 2}}, {}},
      {"bytes=10-", 10, {}, http::RangeError::kNoOverlap},
      {"bytes=20-30,40-", 10, {}, http::RangeError::kNoOverlap},
      {"bytes=20-30,1-2", 10, {{1, 2}}, {}},
      {"bytes=5-2", 10, {}, http::RangeError::kInvalid},
      {"items=0-1", 10, {}, http::RangeError::kInvalid},
      {"bytes=a-b", 10, {}, http::RangeError::kInvalid},
      {"bytes=--1", 10, {}, http::RangeError::kInvalid},
      {"bytes=99999999999999999999999-", 10, {}, http::RangeError::kInvalid},
  };
  for (const auto& c : cases) {
    auto got = http::ParseRange(c.header, c.size);
    if (c.error) {
      ASSERT_FALSE(got) << c.header;
      EXPECT_EQ(got.error(), *c.error) << c.header;
      continue;
    }
    ASSERT_TRUE(got) << c.header;
    std::vector<std::pair<uint64_t, uint64_t>> have;
    for (auto& r : *got) have.emplace_back(r.start, r.length);
    EXPECT_EQ(have, c.want) << c.header;
  }
}

TEST(ParseHttpDate, ReadsTheThreeForms) {
  const time_t want = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
  EXPECT_EQ(http::ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), want);
  EXPECT_EQ(http::ParseHttpDate("Sunday, 06-Nov-94 08:49:37 GMT"), want);
  EXPECT_EQ(http::ParseHttpDate("Sun Nov  6 08:49:37 1994"), want);
  EXPECT_FALSE(http::ParseHttpDate("yesterday"));
}

}  // namespace
