/*
 * Checks the form by hand first, then leaves the conversion and the range check to from_chars.
 */
#include "text/number.hpp"

#include <charconv>

namespace text {

std::optional<std::int64_t> ParseInt64(std::string_view text) {
  std::string_view digits = text;
  const bool plus = !digits.empty() && digits.front() == '+';
  if (!digits.empty() && (plus || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  // This loop is what refuses +-5: once the plus is dropped, from_chars alone would read -5.
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // from_chars takes a '-' but no '+'.
  if (plus) text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  // 9223372036854775808 has the right form but is one too large, so ec is set.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace text
