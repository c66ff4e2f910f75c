#pragma once
// Who the visitor is: the account id carried by the signed session cookie,
// checked against the accounts table once per request together with the
// session generation the cookie was signed in under and the row of its
// session.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "http/handler.hpp"
#include "session/store.hpp"
#include "store/accounts.hpp"
#include "store/awaitable.hpp"
#include "store/sessions.hpp"

namespace web {

// What finding the visitor, and signing them in and out, needs: the session
// cookie and the accounts it names.
struct Visitors {
  const session::Store& cookies;
  store::Usermodel users;
  store::Sessions sessions;
  // Set once this instance has begun a session: from then on its
  // housekeeping deletes the rows of ended ones.
  std::atomic<bool>& began_sessions;
};

// Who the session cookie says the visitor is, checked against the database.
struct Visitor {
  std::int32_t id = 0;                    // the signed-in account, 0 for nobody
  std::optional<store::Account> account;  // its row, read by the same statement when it reads as one
  std::optional<std::string> session;  // the cookie's session id; none in a cookie from before session rows
  store::PageReads reads;              // the parts of the page the same statement read
  // And what they hold, shared: the visitor is copied out of the request
  // at every ask. Set for a signed-in visitor.
  std::shared_ptr<const store::PageRows> page;
};

// The visitor with the parts of the page asked for, or the database's error
// when it could not tell (the cookie is then left as it is). May log a cookie
// that cannot be read, and resets the session (Set-Cookie) when its account
// no longer exists or its sessions were ended since it signed in. Once the
// login gate has found the account with those parts (or more), later calls in
// the same request return it without asking the database again.
store::Awaitable<err::Result<Visitor>> CurrentVisitor(const Visitors& visitors, http::ResponseWriter& w,
                                                      http::Request& r, store::PageReads reads = {});

// The visitor; a database that cannot tell counts as nobody for this request only.
store::Awaitable<Visitor> VisitorOrNobody(const Visitors& visitors, http::ResponseWriter& w, http::Request& r,
                                          store::PageReads reads = {});

// The signed-in account id, or 0 for nobody; a database that cannot tell
// counts as nobody for this request only.
store::Awaitable<std::int32_t> authenticated_user(const Visitors& visitors, http::ResponseWriter& w,
                                                  http::Request& r);

// Signs the visitor out: the session's account becomes 0, and a sign-in
// waiting for its code ends (Set-Cookie).
void SignOut(const Visitors& visitors, http::ResponseWriter& w, http::Request& r);

// Signs the visitor in as the account, under its current session generation:
// a new session (its row, with the client's address and browser) and the
// cookie that names it. A database error signs nobody in (no cookie), and
// so does a locked account (store::ErrAccountLocked): every way in ends here.
store::Awaitable<err::Result<void>> SignIn(const Visitors& visitors, http::ResponseWriter& w,
                                           http::Request& r, const store::SignedInAccount& account,
                                           std::string_view address);

// Keeps this browser signed in, in the session it has, under the account's
// new generation (after a change that ended every other session).
void KeepSignedIn(const Visitors& visitors, http::ResponseWriter& w, http::Request& r,
                  const store::SignedInAccount& account);

// The session id the visitor's cookie carries; none in a cookie from before
// session rows (or without a sign-in).
std::optional<std::string> CookieSessionID(const Visitors& visitors, http::Request& r);

// Runs next only for a signed-in visitor, handing it the account found;
// everyone else is sent to /login (303), and while the database cannot tell
// who the visitor is the answer is 503 with the cookie left as it is.
struct require_authenticated_user {
  const Visitors& visitors;
  http::AsyncHandler next;
  store::PageReads reads;  // the parts of its page next shows, read by the gate's statement
  store::Awaitable<void> operator()(http::ResponseWriter& w, http::Request& r) const;
};

}  // namespace web
