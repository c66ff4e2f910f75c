#pragma once
// Content-type detection from the first bytes of a body (at most 512 are
// considered), after the WHATWG MIME sniffing rules; and from a file name.
#include <string>
#include <string_view>

namespace http {

std::string DetectContentType(std::string_view data);
// The type for a file name's extension, or "" when unknown.
std::string TypeByExtension(std::string_view name);

}  // namespace http
