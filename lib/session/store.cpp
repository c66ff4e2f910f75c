#include "session/store.hpp"

#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "http/cookie.hpp"
#include "session/signed_value.hpp"

namespace session {
namespace {

struct Decoded {
  Session session;
  std::optional<err::Error> error;
};

// The sessions decoded in one request, by cookie name. std::map keeps each
// Session at one address for the life of the request.
using Registry = std::map<std::string, Decoded, std::less<>>;

// Its address is the request-local key of the registry.
const char kRegistryKey = 0;

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

}  // namespace

Store::Loaded Store::Get(http::Request& request, std::string_view name) const {
  auto& registry = request.Local<Registry>(&kRegistryKey);
  if (auto it = registry.find(name); it != registry.end()) return {it->second.session, it->second.error};

  Decoded decoded;
  decoded.session.name = std::string(name);
  if (auto cookie = http::FindCookie(request.headers, name)) {
    auto values = DecodeSignedValue(key_, name, *cookie, max_age_, Now());
    if (values)
      decoded.session.values = std::move(*values);
    else
      decoded.error = values.error();
  }
  auto& entry = registry.emplace(std::string(name), std::move(decoded)).first->second;
  return {entry.session, entry.error};
}

err::Result<void> Store::Save(http::ResponseWriter& response, const Session& session) const {
  const int64_t now = Now();
  auto value = EncodeSignedValue(key_, session.name, session.values, now);
  if (!value) return err::Fail(value.error());
  http::SetCookie cookie;
  cookie.name = session.name;
  cookie.value = std::move(*value);
  // Scripts never need the session; Lax keeps it off posts that other sites'
  // pages make, while links from them still arrive signed in.
  cookie.http_only = true;
  cookie.secure = secure_;
  cookie.same_site = http::SameSite::kLax;
  if (max_age_ > 0) {
    cookie.expires = now + max_age_;
    cookie.max_age = max_age_;
  } else if (max_age_ < 0) {
    cookie.expires = 1;  // long past: the browser drops the cookie
    cookie.max_age = 0;
  }
  // A later save in the same response replaces the earlier one: one cookie
  // of a name per response, carrying every change made in the request.
  http::Headers& headers = response.header();
  std::vector<std::string> others = headers.Values("Set-Cookie");
  std::erase_if(others, [&](const std::string& v) { return v.starts_with(session.name + "="); });
  headers.Del("Set-Cookie");
  for (const std::string& v : others) headers.Add("Set-Cookie", v);
  headers.Add("Set-Cookie", http::FormatSetCookie(cookie));
  return {};
}

}  // namespace session
