/*
 * Writes and reads the signed cookie that names the account a browser signed into before.
 * RememberBrowser signs the account's ID and generation together with the time;
 * KnownBrowserAccount gives both back once the signature, the age and the types hold, and an empty
 * account otherwise. Whether the generation is still current is not decided here: the caller has
 * to compare it.
 */
#include "web/signin/known_browser.hpp"

#include <ctime>
#include <string>
#include <variant>

#include "http/cookie.hpp"
#include "session/signed_value.hpp"

namespace web {

namespace {

// 31,536,000 seconds, used both for the cookie's life in the browser and for the age accepted on
// reading, so the two end together.
constexpr int kYear = 365 * 24 * 60 * 60;
constexpr const char* kAccountKey = "account";
constexpr const char* kGenerationKey = "gen";

std::int64_t Now() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace

store::SignedInAccount KnownBrowserAccount(const http::Request& r, std::string_view key) {
  const auto cookie = http::FindCookie(r.headers, kKnownBrowserCookie);
  if (!cookie) return {};
  // The key and the cookie name must be those RememberBrowser encoded with.
  auto values = session::DecodeSignedValue(key, kKnownBrowserCookie, *cookie, kYear, Now());
  if (!values) return {};
  // Null when the entry is missing or holds another type. The pointer leads into values, so it is
  // good only as long as values is.
  auto number = [&values](const char* name) -> const std::int32_t* {
    const auto it = values->find(name);
    return it == values->end() ? nullptr : std::get_if<std::int32_t>(&it->second);
  };
  // A cookie written before it carried a generation vouches for nothing.
  const std::int32_t *account = number(kAccountKey), *generation = number(kGenerationKey);
  if (!account || !generation || *account <= 0) return {};
  return {.ID = *account, .Generation = *generation};
}

void RememberBrowser(http::ResponseWriter& w, std::string_view key, const store::SignedInAccount& account,
                     bool secure) {
  auto value = session::EncodeSignedValue(
      key, kKnownBrowserCookie, {{kAccountKey, account.ID}, {kGenerationKey, account.Generation}}, Now());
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
