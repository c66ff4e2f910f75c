#pragma once
// Strict decimal integers, for numbers that arrive in signed or outside data
// (timestamps of session cookies and of webhook signatures).
#include <cstdint>
#include <optional>
#include <string_view>

namespace text {

// A signed 64-bit decimal: an optional '+' or '-', then one or more ASCII
// digits and nothing else (no blanks, no second sign, no base prefix).
// Leading zeros are allowed. Empty when the text is not of that form or the
// value does not fit in int64_t.
std::optional<std::int64_t> ParseInt64(std::string_view text);

}  // namespace text
