/*
 * Checks the two steps from a Range header to the parts of a body that are sent. ParseRange turns
 * the text into start and length pairs that fit the body, or gives one of two fixed errors;
 * RangesToSend then merges those pairs or gives up on them in favour of the whole body. Each step
 * has its own table and is tested apart from the other.
 */
#include "http/ranges.hpp"

#include <gtest/gtest.h>

namespace {

// With a size of 10, "bytes=-3" means the last three bytes, so it starts at 7, and "bytes=8-100"
// is cut to the two bytes that exist. A range wholly past the end is dropped if another one fits;
// only when none fits is the header not satisfiable.
TEST(ParseRange, Table) {
  struct Case {
    const char* header;
    uint64_t size;
    std::vector<std::pair<uint64_t, uint64_t>> want;  // start, length
    const err::Error* error;                          // the fixed error, or none
  } cases[] = {
      {"", 10, {}, nullptr},
      {"bytes=0-4", 10, {{0, 5}}, nullptr},
      {"bytes=5-", 10, {{5, 5}}, nullptr},
      {"bytes=-3", 10, {{7, 3}}, nullptr},
      {"bytes=-30", 10, {{0, 10}}, nullptr},
      {"bytes=8-100", 10, {{8, 2}}, nullptr},
      {"bytes=0-0, 2-3", 10, {{0, 1}, {2, 2}}, nullptr},
      {"bytes=10-", 10, {}, &http::ErrRangeNotSatisfiable},
      {"bytes=20-30,40-", 10, {}, &http::ErrRangeNotSatisfiable},
      {"bytes=20-30,1-2", 10, {{1, 2}}, nullptr},
      {"bytes=5-2", 10, {}, &http::ErrInvalidRange},
      {"items=0-1", 10, {}, &http::ErrInvalidRange},
      {"bytes=a-b", 10, {}, &http::ErrInvalidRange},
      {"bytes=--1", 10, {}, &http::ErrInvalidRange},
      {"bytes=99999999999999999999999-", 10, {}, &http::ErrInvalidRange},
  };
  for (const auto& c : cases) {
    auto got = http::ParseRange(c.header, c.size);
    if (c.error) {
      ASSERT_FALSE(got) << c.header;
      EXPECT_TRUE(got.error() == *c.error) << c.header << ": " << got.error().text();
      continue;
    }
    ASSERT_TRUE(got) << c.header;
    std::vector<std::pair<uint64_t, uint64_t>> have;
    for (auto& r : *got) have.emplace_back(r.start, r.length);
    EXPECT_EQ(have, c.want) << c.header;
  }
}

TEST(RangesToSend, Table) {
  using Parts = std::vector<std::pair<uint64_t, uint64_t>>;  // start, length
  Parts fifty, fifty_one;
  // One-byte ranges at even offsets never touch, so nothing merges. Offsets 0 to 98 go to fifty,
  // and offset 100 goes to fifty_one.
  for (uint64_t i = 0; i < 51; ++i) (i < 50 ? fifty : fifty_one).emplace_back(i * 2, 1);
  // Puts the first fifty in front, giving 51 ranges in ascending order. They ask for 51 of 102
  // bytes, so only their number can turn them into the whole body.
  fifty_one.insert(fifty_one.begin(), fifty.begin(), fifty.end());
  struct Case {
    Parts asked;
    uint64_t size;
    Parts want;  // none: the whole body
  } cases[] = {
      {{{0, 5}}, 10, {{0, 5}}},
      {{{6, 3}, {0, 3}}, 10, {{6, 3}, {0, 3}}},  // apart: the order asked
      {{{3, 5}, {0, 5}}, 10, {{0, 8}}},          // overlapping: merged
      {{{0, 2}, {5, 2}, {1, 2}}, 10, {{0, 3}, {5, 2}}},
      {{{2, 2}, {2, 2}}, 10, {{2, 2}}},
      {{{0, 2}, {2, 2}}, 10, {{0, 2}, {2, 2}}},  // touching is not overlapping
      {{{0, 10}, {0, 1}}, 10, {}},               // more than the body in all
      {fifty, 100, fifty},
      {fifty_one, 102, {}},
  };
  for (const auto& c : cases) {
    std::vector<http::ByteRange> asked;
    for (auto [start, length] : c.asked) asked.push_back({.start = start, .length = length});
    Parts got;
    for (const auto& r : http::RangesToSend(asked, c.size)) got.emplace_back(r.start, r.length);
    // The message reads the first range asked, so each row needs at least one.
    EXPECT_EQ(got, c.want) << c.asked.size() << " ranges, first at " << c.asked.front().first;
  }
}

}  // namespace
