#pragma once
// The cookie session store: sessions live in signed cookies (see
// signed_value.hpp); the server keeps nothing between requests.
#include <optional>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "session/value.hpp"

namespace session {

// The maximum age a store starts with: 30 days.
inline constexpr int kDefaultMaxAge = 2592000;

class Store {
 public:
  explicit Store(std::string key) : key_(std::move(key)) {}

  // Seconds a cookie lives and a value stays acceptable. 0 writes neither
  // Max-Age nor Expires (the cookie lasts for the browser session) and never
  // compares the time of writing with the clock.
  void SetMaxAge(int seconds) { max_age_ = seconds; }
  int max_age() const { return max_age_; }

  // Whether cookies carry Secure, so that browsers send them over HTTPS only
  // (for a site whose proxy speaks TLS). Off by default: plain-HTTP local runs.
  void SetSecure(bool secure) { secure_ = secure; }
  bool secure() const { return secure_; }

  // What Get found. There is always a session to read and change:
  //   - no cookie of that name: a new, empty session; error is empty;
  //   - a cookie that decodes and verifies: its values; error is empty;
  //   - a cookie that does not (bad signature, expired, malformed): a new,
  //     empty session, as if there were no cookie, and error says why
  //     (one of the signed_value.hpp errors, e.g. ErrExpiredTimestamp).
  // A caller that only needs the session reads .session and may ignore
  // .error; a caller that logs bad cookies reads .error.
  struct Loaded {
    Session& session;                 // valid for the life of the request
    std::optional<err::Error> error;  // set only when a cookie was there and was refused
  };

  // The session carried by the cookie called name. Decoded on the first call
  // of a request; every later call in that request returns the same session
  // object, with the changes made to it since, and the same error.
  Loaded Get(http::Request& request, std::string_view name) const;

  // Adds "Set-Cookie: <name>=<value>; Path=/" (with Expires and Max-Age when
  // the maximum age is positive, then "; Secure" when set), then
  // "; HttpOnly; SameSite=Lax", carrying the session's current values, signed
  // now, in place of a cookie of the same name saved earlier in the response.
  // Has no effect on a response whose status is already written.
  // Fails only when the value would be too long (kInvalidArgument, "signedcookie: the value is too long: N");
  // no cookie is set then.
  err::Result<void> Save(http::ResponseWriter& response, const Session& session) const;

 private:
  std::string key_;
  int max_age_ = kDefaultMaxAge;
  bool secure_ = false;
};

}  // namespace session
