#pragma once
// Reads PostgreSQL's ISO output of timestamp and timestamptz values.
#include <chrono>
#include <string_view>

#include "error/error.hpp"

namespace pg {

// "2024-05-01 12:34:56.789+02", "... +05:30", or without offset (taken as UTC).
// Fractions of a second are dropped. BC dates and infinities are refused.
// Errors are kInternal: the server sent what a timestamp column never holds.
err::Result<std::chrono::sys_seconds> ParseTimestamp(std::string_view text);

}  // namespace pg
