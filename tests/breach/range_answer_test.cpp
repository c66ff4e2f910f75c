/*
 * Checks the two steps that need no network: RangeKeyOf turns a password into a hash prefix and
 * suffix, and TimesListed looks the suffix up in the text of an answer. One table runs through
 * well-formed and malformed answers, where a count, a zero and a refusal are three different
 * outcomes. The last test builds an answer over the size limit, then trims it to just under the
 * limit and reads it again.
 */
#include "breach/range_answer.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "breach/range_check.hpp"

namespace {

// The suffix looked for in every case below.
constexpr const char* kSuffix = "214943DAAD1D64C102FAEC29DE4AFE9DA3D";

// SHA-1 gives 40 hex digits, so the cut leaves 5 in the prefix and 35 in the suffix. The second
// password has two-byte UTF-8 letters, which are hashed as the bytes they are.
TEST(RangeKey, IsTheUpperCaseSha1OfTheBytesCutAfterFiveDigits) {
  const breach::RangeKey ascii = breach::RangeKeyOf("password1");
  EXPECT_EQ(ascii.prefix, "E38AD");
  EXPECT_EQ(ascii.suffix, kSuffix);
  const breach::RangeKey utf8 = breach::RangeKeyOf("p\xC3\xA4ssw\xC3\xB6rd");
  EXPECT_EQ(utf8.prefix + utf8.suffix, "F517DDF1D32A112FF1AD55C66D1B12CB38E7E8F7");
}

TEST(RangeAnswer, CountsTheSuffixAndRefusesWhatIsNotARange) {
  // A well-formed 35-digit suffix that is not the one looked for. Dropping its first digit leaves
  // 34, so that row is refused for its length alone.
  const std::string other = "00000000000000000000000000000000001";
  struct Case {
    const char* name;
    std::string answer;
    std::optional<std::uint64_t> times;  // nullopt: refused
    // Rows that expect a refusal leave this default in place, so each of them must fail with
    // kInternal. Rows with a count never read it.
    err::Code code = err::Code::kInternal;
  };
  const Case cases[] = {
      {"listed, CRLF", other + ":3\r\n" + kSuffix + ":42\r\n", 42},
      {"listed, LF, no final line end", other + ":3\n" + kSuffix + ":7", 7},
      {"lower-case hex in the answer", other + ":3\r\n" + "214943daad1d64c102faec29de4afe9da3d:5\r\n", 5},
      {"padding line for the suffix", std::string(kSuffix) + ":0\r\n" + other + ":0\r\n", 0},
      {"absent", other + ":12\r\n", 0},
      {"blank lines between entries", other + ":1\r\n\r\n" + kSuffix + ":2\r\n\r\n", 2},
      {"an HTML page", "<html><body>Service unavailable</body></html>\r\n", std::nullopt},
      {"one junk line among entries", std::string(kSuffix) + ":9\r\nnot a line\r\n", std::nullopt},
      {"34 hex digits", other.substr(1) + ":3\r\n", std::nullopt},
      {"not hex", "G0000000000000000000000000000000001:3\r\n", std::nullopt},
      {"no count", std::string(kSuffix) + ":\r\n", std::nullopt},
      {"count not a number", std::string(kSuffix) + ":12a\r\n", std::nullopt},
      {"negative count", std::string(kSuffix) + ":-1\r\n", std::nullopt},
      {"count beyond 64 bits", std::string(kSuffix) + ":18446744073709551616\r\n", std::nullopt},
      {"spaces around the colon", std::string(kSuffix) + " : 3\r\n", std::nullopt},
      {"empty", "", std::nullopt},
      {"only line ends", "\r\n\r\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto times = breach::TimesListed(c.answer, kSuffix);
    // This asks whether a count is expected, not whether it is non-zero: the rows expecting 0 take
    // this branch too.
    if (c.times) {
      ASSERT_TRUE(times.has_value()) << times.error().text();
      EXPECT_EQ(*times, *c.times);
    } else {
      ASSERT_FALSE(times.has_value()) << *times;
      EXPECT_EQ(times.error().code(), c.code);
    }
  }
}

TEST(RangeAnswer, RefusesAnAnswerOverTheSizeLimitWhateverItHolds) {
  // Well-formed padding lines, the suffix listed at the end: 2 MB is still no range.
  std::string answer;
  while (answer.size() < 2'000'000) answer += "00000000000000000000000000000000001:0\r\n";
  answer += std::string(kSuffix) + ":5\r\n";
  const auto times = breach::TimesListed(answer, kSuffix);
  ASSERT_FALSE(times.has_value());
  // A different code from the kInternal of the malformed answers, so callers can tell an oversized
  // answer from a garbled one.
  EXPECT_EQ(times.error().code(), err::Code::kResourceExhausted);

  // Just within the limit, the same lines are a range.
  answer.erase(0, answer.size() - breach::kMaxAnswerBytes);
  // The cut above can fall in the middle of a line, and a partial line would get the whole answer
  // refused. Dropping everything through the next line end starts the text on a whole entry; the
  // suffix line survives because both cuts are made at the front.
  answer.erase(0, answer.find('\n') + 1);
  const auto within = breach::TimesListed(answer, kSuffix);
  ASSERT_TRUE(within.has_value()) << within.error().text();
  EXPECT_EQ(*within, 5u);
}

}  // namespace
