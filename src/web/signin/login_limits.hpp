#pragma once
// The login's limits on guessing: per name and client address, per address
// and per name (see store/sign_in_throttle.hpp for the figures). A refused
// attempt is decided before any derivation and answered 429 with the login
// page; a failure is counted, a whole sign-in that succeeded clears its
// name's count from its address and remembers the browser.
#include <cstdint>
#include <optional>
#include <string_view>

#include "html/template.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "store/awaitable.hpp"
#include "web/account/security_notices.hpp"
#include "web/limits/throttling.hpp"
#include "web/signin/visitor.hpp"

namespace web {

// The rule that refuses a login of username from client now, noted (a log
// line and metric) and with Retry-After set; nullopt when it may be tried;
// the database's error (logged) when it cannot tell. The answer is the caller's.
store::Awaitable<err::Result<std::optional<store::LoginRefusal>>> CheckLoginLimits(
    const Throttling& throttling, http::ResponseWriter& w, const http::Request& r, std::string_view username,
    std::string_view client);

// True when the login was refused and answered: 429 with Retry-After and the
// login page saying when to try again. A database that cannot answer is
// answered 503 with Retry-After (and logged): nothing is checked without the
// counts.
store::Awaitable<bool> LoginRefused(const Throttling& throttling, const Visitors& visitors,
                                    http::ResponseWriter& w, http::Request& r,
                                    const html::TemplateSet& login_page, std::string_view username,
                                    std::string_view client);

// A wrong password, or a name no account has; a burst of them for an
// account is a security event.
store::Awaitable<void> CountFailedLogin(const Throttling& throttling, const SecurityNotices& security,
                                        const http::Request& r, std::string_view username,
                                        std::string_view client);

// A sign-in that succeeded, its code too when one was asked: the name's
// failures from the client are forgotten, a browser that had not signed into
// the account (no known-browser mark of it) is a security event, and the
// browser is marked as one that did.
store::Awaitable<void> CountSuccessfulLogin(const Throttling& throttling, const SecurityNotices& security,
                                            const session::Store& cookies, http::ResponseWriter& w,
                                            const http::Request& r, std::string_view username,
                                            std::string_view client, const store::SignedInAccount& account);

}  // namespace web
