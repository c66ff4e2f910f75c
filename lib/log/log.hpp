#pragma once
// The process logger: one line per call on standard error, prefixed with the
// local date and time ("2006/01/02 15:04:05 "), a newline added when the
// message lacks one, each line written whole under one lock.
#include <string_view>

namespace logging {

void Print(std::string_view message);

// Logs the message, then ends the process with exit status 1.
[[noreturn]] void Fatal(std::string_view message);

}  // namespace logging
