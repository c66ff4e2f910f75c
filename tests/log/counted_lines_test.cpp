#include "log/counted_lines.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using logging::CountedLines;

struct Written {
  std::vector<std::string> lines;
  CountedLines::Writer writer() {
    return [this](std::string_view line) { lines.emplace_back(line); };
  }
};

// A flood of one kind writes its first event at once, then one line a second
// with the count of what it held back; each kind keeps its own second.
TEST(CountedLines, OneLinePerSecondPerKindWithTheCount) {
  Written out;
  CountedLines lines(out.writer());
  const auto t0 = CountedLines::Clock::time_point{} + 100s;
  lines.Note("address", "login refused", "address 203.0.113.5 over its limit", t0);
  ASSERT_EQ(out.lines.size(), 1u);
  EXPECT_EQ(out.lines[0],
            "login refused for 1 attempt in the last second: address 203.0.113.5 over its limit");

  for (int i = 0; i < 1233; ++i)
    lines.Note("address", "login refused", "address 203.0.113." + std::to_string(i % 7) + " over its limit",
               t0 + 1ms * i / 2);
  lines.Note("reset", "reset link refused", "address 198.51.100.7 over its limit", t0 + 10ms);
  lines.Flush(t0 + 900ms);
  ASSERT_EQ(out.lines.size(), 2u);  // the other kind's first line, nothing held back yet
  EXPECT_EQ(out.lines[1],
            "reset link refused for 1 attempt in the last second: address 198.51.100.7 over its limit");

  lines.Flush(t0 + 1s);
  ASSERT_EQ(out.lines.size(), 3u);
  EXPECT_EQ(out.lines[2],
            "login refused for 1,233 attempts in the last second: address 203.0.113.0 over its limit");
  lines.Flush(t0 + 5s);  // nothing held back: nothing written
  EXPECT_EQ(out.lines.size(), 3u);

  // An event after a quiet second is written at once again.
  lines.Note("address", "login refused", "address 192.0.2.1 over its limit", t0 + 6s);
  ASSERT_EQ(out.lines.size(), 4u);
  EXPECT_EQ(out.lines[3], "login refused for 1 attempt in the last second: address 192.0.2.1 over its limit");
}

TEST(CountedLines, GroupsThousands) {
  const struct {
    std::uint64_t n;
    const char* text;
  } cases[] = {{0, "0"}, {999, "999"}, {1000, "1,000"}, {1234567, "1,234,567"}, {100000, "100,000"}};
  for (const auto& c : cases) EXPECT_EQ(logging::GroupThousands(c.n), c.text);
}

}  // namespace
