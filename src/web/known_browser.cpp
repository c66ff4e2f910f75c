/*
 * Keeps one account number in a signed cookie and reads it back. RememberBrowser encodes the
 * number with the key and the current time; KnownBrowserAccount decodes it under the same cookie
 * name and key. A missing cookie, a failed decoding or an unusable value all become 0, so callers
 * have one answer for an unknown browser.
 */
#include "web/known_browser.hpp"

#include <ctime>
#include <string>
#include <variant>

#include "http/cookie.hpp"
#include "session/signed_value.hpp"

namespace web {

namespace {

constexpr int kYear = 365 * 24 * 60 * 60;
constexpr const char* kAccountKey = "account";

std::int64_t Now() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace

std::int32_t KnownBrowserAccount(const http::Request& r, std::string_view key) {
  const auto cookie = http::FindCookie(r.headers, kKnownBrowserCookie);
  if (!cookie) return 0;
  auto values = session::DecodeSignedValue(key, kKnownBrowserCookie, *cookie, kYear, Now());
  if (!values) return 0;
  const auto it = values->find(kAccountKey);
  if (it == values->end()) return 0;
  // get_if gives null when the entry holds another type, which the next line treats like a missing
  // account.
  const std::int32_t* account = std::get_if<std::int32_t>(&it->second);
  // Zero is reserved for "none", so only positive numbers pass: 7 gives 7, -3 gives 0.
  return account && *account > 0 ? *account : 0;
}

void RememberBrowser(http::ResponseWriter& w, std::string_view key, std::int32_t account, bool secure) {
  auto value = session::EncodeSignedValue(key, kKnownBrowserCookie, {{kAccountKey, account}}, Now());
  if (!value) return;  // a few bytes: never too long
  // Every attribute of the cookie is set here, and only here.
  w.header().Add("Set-Cookie", http::FormatSetCookie({.name = std::string(kKnownBrowserCookie),
                                                      .value = std::move(*value),
                                                      .expires = Now() + kYear,
                                                      .max_age = kYear,
                                                      .secure = secure,
                                                      .http_only = true,
                                                      .same_site = http::SameSite::kLax}));
}

}  // namespace web
