/*
 * Reads cookies out of request headers and builds Set-Cookie values, with one set of byte rules
 * for both directions. EachCookie does the splitting and checking; ParseCookies and FindCookie
 * differ only in what their visitor keeps and when it stops. Reading skips a bad pair and goes on,
 * while writing drops bad value bytes and gives up only on a bad name.
 */
#include "http/cookie.hpp"

#include <cstdio>
#include <ctime>

#include "http/date.hpp"

namespace http {
namespace {

bool IsTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // Setting bit 0x20 folds upper case onto lower: 'A' (0x41) becomes 'a' (0x61), while '[' (0x5b)
  // becomes '{' and stays outside the range.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

bool IsCookieValueByte(unsigned char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != ';' && c != '\\'; }

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<std::string_view> ParseValue(std::string_view raw) {
  // The size test stops a lone quote from counting as both ends; it then fails the byte check
  // below.
  if (raw.size() > 1 && raw.front() == '"' && raw.back() == '"') raw = raw.substr(1, raw.size() - 2);
  for (unsigned char c : raw)
    if (!IsCookieValueByte(c)) return std::nullopt;
  return raw;
}

// Calls visit(name, value) for each valid pair until it returns false.
template <class Visit>
void EachCookie(const Headers& headers, Visit visit) {
  for (const auto& [field, line] : headers.fields()) {
    if (!EqualsIgnoreCase(field, "Cookie")) continue;
    std::string_view rest = Trim(line);
    while (!rest.empty()) {
      size_t semi = rest.find(';');
      std::string_view part = Trim(rest.substr(0, semi));
      // The views point into the header's own text, so nothing is copied until a visitor keeps a
      // pair.
      rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
      if (part.empty()) continue;
      size_t eq = part.find('=');
      std::string_view name = Trim(part.substr(0, eq));
      // Only the first "=" splits, so "a=b=c" is the name a with the value "b=c".
      std::string_view raw = eq == std::string_view::npos ? std::string_view{} : part.substr(eq + 1);
      if (!IsCookieName(name)) continue;
      auto value = ParseValue(raw);
      if (!value) continue;
      // Leaves both loops, so later Cookie fields are not read either.
      if (!visit(name, *value)) return;
    }
  }
}

}  // namespace

bool IsCookieName(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (!IsTokenChar(c)) return false;
  return true;
}

std::vector<Cookie> ParseCookies(const Headers& headers) {
  std::vector<Cookie> cookies;
  EachCookie(headers, [&](std::string_view name, std::string_view value) {
    cookies.push_back({std::string(name), std::string(value)});
    return true;
  });
  return cookies;
}

std::optional<std::string> FindCookie(const Headers& headers, std::string_view name) {
  std::optional<std::string> found;
  EachCookie(headers, [&](std::string_view n, std::string_view value) {
    // Names match case-sensitively. A pair of this name with an invalid value never gets here, so
    // a later valid one is found.
    if (n != name) return true;
    found = std::string(value);
    return false;
  });
  return found;
}

std::string FormatSetCookie(const SetCookie& cookie) {
  if (!IsCookieName(cookie.name)) return {};
  std::string value;
  bool quote = false;
  for (unsigned char c : cookie.value) {
    if (!IsCookieValueByte(c)) continue;
    // Blanks and commas are kept but need the quotes, which ParseValue takes off again: a b is
    // written as "a b".
    if (c == ' ' || c == ',') quote = true;
    value += static_cast<char>(c);
  }
  std::string out = cookie.name + "=";
  out += quote ? "\"" + value + "\"" : value;
  if (!cookie.path.empty()) {
    out += "; Path=";
    // A ";" left in the path would end it and start another attribute; control bytes such as line
    // breaks are dropped too.
    for (unsigned char c : cookie.path)
      if (c >= 0x20 && c < 0x7f && c != ';') out += static_cast<char>(c);
  }
  if (cookie.expires) out += "; Expires=" + FormatHttpDate(static_cast<std::time_t>(*cookie.expires));
  // Zero or less tells the browser to expire the cookie at once, so -5 is written as 0.
  if (cookie.max_age) out += "; Max-Age=" + std::to_string(*cookie.max_age > 0 ? *cookie.max_age : 0);
  if (cookie.secure) out += "; Secure";
  if (cookie.http_only) out += "; HttpOnly";
  switch (cookie.same_site) {
    case SameSite::kUnset:
      break;
    case SameSite::kLax:
      out += "; SameSite=Lax";
      break;
    case SameSite::kStrict:
      out += "; SameSite=Strict";
      break;
    case SameSite::kNone:
      out += "; SameSite=None";
      break;
  }
  return out;
}

}  // namespace http
