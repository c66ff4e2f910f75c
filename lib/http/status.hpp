#pragma once
// HTTP status codes and their reason phrases.
#include <string_view>

namespace http {

// The reason phrase of a status code ("Not Found"); empty for unknown codes.
std::string_view StatusText(int code);

}  // namespace http
