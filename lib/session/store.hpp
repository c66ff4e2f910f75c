#pragma once
// The cookie session store: sessions live in signed cookies (see
// signed_value.hpp); the server keeps nothing between requests.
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

  struct Loaded {
    Session& session;  // never absent; new and empty when error is set or there was no cookie
    err::Error error;  // empty when there was no cookie or it decoded cleanly
  };

  // The session carried by the cookie called name. Decoded on the first call
  // of a request; every later call in that request returns the same session
  // object, with the changes made to it since, and the same error.
  Loaded Get(http::Request& request, std::string_view name) const;

  // Adds "Set-Cookie: <name>=<value>; Path=/" (with Expires and Max-Age when
  // the maximum age is positive) carrying the session's current values, signed
  // now. Has no effect on a response whose status is already written. Fails
  // only when the value would be too long; no cookie is set then.
  err::Error Save(http::Request& request, http::ResponseWriter& response, const Session& session) const;

 private:
  std::string key_;
  int max_age_ = kDefaultMaxAge;
};

}  // namespace session
