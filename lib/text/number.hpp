#pragma once
// Strict decimal integers, for numbers that arrive in signed or outside data
// (timestamps of session cookies and of webhook signatures), and hex digits.
#include <cstdint>
#include <optional>
#include <string_view>

namespace text {

// A signed 64-bit decimal: an optional '+' or '-', then one or more ASCII
// digits and nothing else (no blanks, no second sign, no base prefix).
// Leading zeros are allowed. Empty when the text is not of that form or the
// value does not fit in int64_t.
std::optional<std::int64_t> ParseInt64(std::string_view text);

// The value of a hexadecimal digit in either case; -1 for any other character.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace text
