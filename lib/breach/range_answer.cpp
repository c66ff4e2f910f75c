/*
 * Walks a range answer line by line and adds up the counts listed for one suffix. Each non-blank
 * line is validated before it is compared, so a malformed line fails the whole answer even after a
 * match.
 */
#include "breach/range_answer.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string>

namespace breach {
namespace {

constexpr std::size_t kSuffixDigits = 35;

bool IsHex(std::string_view text) {
  return std::ranges::all_of(text, [](unsigned char c) { return std::isxdigit(c) != 0; });
}

bool SameHex(std::string_view a, std::string_view b) {
  return std::ranges::equal(
      a, b, [](unsigned char x, unsigned char y) { return std::toupper(x) == std::toupper(y); });
}

err::Result<std::uint64_t> NotARange(std::string_view line) {
  constexpr std::size_t kShown = 60;  // enough to recognise, never a whole page in the log
  std::string shown;
  // Unprintable bytes become '?', so a stray answer cannot put control characters into the error
  // text.
  for (const unsigned char c : line.substr(0, kShown)) shown += std::isprint(c) ? char(c) : '?';
  return err::Fail(err::Code::kInternal, "password range answer has a line that is not SUFFIX:COUNT: \"" +
                                             shown + (line.size() > kShown ? "...\"" : "\""));
}

}  // namespace

err::Result<std::uint64_t> TimesListed(std::string_view answer, std::string_view suffix) {
  if (answer.size() > kMaxAnswerBytes)
    return err::Fail(err::Code::kResourceExhausted,
                     "password range answer exceeds " + std::to_string(kMaxAnswerBytes) + " bytes");
  std::uint64_t times = 0;
  bool any_entry = false;
  while (!answer.empty()) {
    const std::size_t end = std::min(answer.find('\n'), answer.size());
    std::string_view line = answer.substr(0, end);
    // A last line without LF has end equal to the size; the min keeps end + 1 from running past
    // it.
    answer.remove_prefix(std::min(end + 1, answer.size()));
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) continue;

    const std::string_view hash = line.substr(0, std::min(kSuffixDigits, line.size()));
    // The shortest entry is 37 characters: 35 digits, the colon and one count digit. Testing the
    // size first keeps index 35 in range.
    if (line.size() < kSuffixDigits + 2 || line[kSuffixDigits] != ':' || !IsHex(hash)) return NotARange(line);
    const std::string_view digits = line.substr(kSuffixDigits + 1);
    std::uint64_t count = 0;
    const auto [at, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
    // from_chars stops at the first non-digit, so "12x" is refused by the end test.
    if (error != std::errc() || at != digits.data() + digits.size()) return NotARange(line);
    any_entry = true;
    if (SameHex(hash, suffix)) times += count;
  }
  // Padding entries count too: an answer of padding alone gives 0, not an error.
  if (!any_entry) return err::Fail(err::Code::kInternal, "password range answer holds no entry");
  return times;
}

}  // namespace breach
