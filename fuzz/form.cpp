// Form decoding: query strings, URL-encoded and multipart bodies, reached
// through FormValue as a handler reaches them. The input is a Content-Type
// line, a query line and the body, separated by the first two newlines.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "http/form.hpp"
#include "http/request.hpp"

namespace {

std::string_view NextLine(std::string_view& rest) {
  const size_t newline = rest.find('\n');
  std::string_view line = rest.substr(0, newline);
  rest = newline == std::string_view::npos ? std::string_view{} : rest.substr(newline + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string_view type = NextLine(rest);
  const std::string_view query = NextLine(rest);
  const std::string_view body = rest;

  const http::FormValues pairs = http::ParseQuery(query);
  FUZZ_CHECK(pairs.size() <= 10000, "fields are capped");
  for (const auto& [k, v] : pairs) FUZZ_CHECK(k.size() + v.size() <= query.size(), "decoding never grows");

  const http::FormValues parts = http::ParseMultipart(body, "xyz");
  FUZZ_CHECK(parts.size() <= 10000, "parts are capped");
  for (const auto& [k, v] : parts)
    FUZZ_CHECK(!k.empty() && v.size() < body.size(), "parts come from the body");

  http::Request r;
  r.method = "POST";
  r.headers.Add("Content-Type", type);
  r.query = std::string(query);
  r.has_query = true;
  r.body = std::string(body);
  const std::string first = http::FormValue(r, "username");
  FUZZ_CHECK(http::FormValue(r, "username") == first, "the form is parsed once per request");
  (void)http::FormValue(r, "password");
  if (!pairs.empty()) {
    // The query's fields are found unless the body names them first.
    const std::string value = http::FormValue(r, pairs.front().first);
    std::string lower(type);
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    FUZZ_CHECK(value == pairs.front().second || lower.find("form") != std::string::npos,
               "a query field is found");
  }
  return 0;
}
