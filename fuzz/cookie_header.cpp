// Cookie header parsing, and Set-Cookie formatting read back by the parser.
// The input is the Cookie header value; its bytes also serve as a name and a
// value to format.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "http/cookie.hpp"
#include "http/headers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  http::Headers headers;
  headers.Add("Cookie", line);
  headers.Add("cookie", line);  // a second header line counts too
  const auto cookies = http::ParseCookies(headers);
  FUZZ_CHECK(cookies.size() % 2 == 0, "both lines give the same cookies");
  for (const auto& c : cookies) {
    FUZZ_CHECK(http::IsCookieName(c.name), "names are tokens");
    FUZZ_CHECK(c.value.find(';') == std::string::npos && c.value.find('"') == std::string::npos,
               "values hold no separators or quotes");
  }
  if (!cookies.empty()) {
    auto found = http::FindCookie(headers, cookies.front().name);
    FUZZ_CHECK(found && *found == cookies.front().value, "the first cookie of a name is found");
  }

  // Whatever a site writes, a browser sending it back yields the same pair.
  const size_t cut = line.find('=');
  http::SetCookie set;
  set.name = std::string(line.substr(0, cut));
  set.value = cut == std::string_view::npos ? std::string() : std::string(line.substr(cut + 1));
  const std::string header = http::FormatSetCookie(set);
  if (!http::IsCookieName(set.name)) {
    FUZZ_CHECK(header.empty(), "an invalid name writes nothing");
    return 0;
  }
  const std::string pair = header.substr(0, header.find("; Path="));
  http::Headers back;
  back.Add("Cookie", pair);
  auto value = http::FindCookie(back, set.name);
  FUZZ_CHECK(value.has_value(), "a written cookie reads back");
  std::string kept;
  for (unsigned char c : set.value)
    if (c >= 0x20 && c < 0x7f && c != '"' && c != ';' && c != '\\') kept += static_cast<char>(c);
  // Dropped bytes aside, the value reads back whole (blanks are kept by quoting).
  FUZZ_CHECK(*value == kept, "a written value reads back");
  return 0;
}
