#pragma once
// Cookies: reading the Cookie request headers and writing Set-Cookie values.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/headers.hpp"

namespace http {

struct Cookie {
  std::string name;
  std::string value;  // without surrounding double quotes
};

// Every cookie of every Cookie header, in order. Pairs are split at ";";
// a name must be a token and a value may be wrapped in double quotes; pairs
// with an invalid name or value are skipped. A pair without "=" is a cookie
// with an empty value.
std::vector<Cookie> ParseCookies(const Headers& headers);

// The value of the first valid cookie called name, if any.
std::optional<std::string> FindCookie(const Headers& headers, std::string_view name);

bool IsCookieName(std::string_view name);

// Whether the browser sends the cookie with requests that another site starts.
enum class SameSite { kUnset, kLax, kStrict, kNone };

struct SetCookie {
  std::string name;
  std::string value;
  std::string path = "/";          // omitted when empty
  std::optional<int64_t> expires;  // Unix seconds; omitted unless set
  std::optional<int> max_age;      // seconds; > 0 as is, <= 0 written as "Max-Age=0"
  bool secure = false;             // sent over HTTPS only
  bool http_only = false;          // hidden from the page's scripts
  SameSite same_site = SameSite::kUnset;
};

// "name=value; Path=/" followed by Expires, Max-Age, Secure, HttpOnly and SameSite
// only when set, in that order. Bytes
// that a cookie value or path may not hold are dropped; a value with a blank
// or comma is double-quoted. Empty when the name is not a token.
std::string FormatSetCookie(const SetCookie& cookie);

}  // namespace http
