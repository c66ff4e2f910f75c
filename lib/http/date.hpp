#pragma once
// HTTP dates: the Date and Last-Modified headers the server writes, and the
// conditional request headers it reads (If-Modified-Since and the like).
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace http {

// IMF-fixdate in GMT, "Sun, 06 Nov 1994 08:49:37 GMT", whatever the locale.
std::string FormatHttpDate(time_t t);

// IMF-fixdate, RFC 850 and asctime forms; nullopt for anything else.
std::optional<time_t> ParseHttpDate(std::string_view text);

}  // namespace http
