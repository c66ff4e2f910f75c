#include "web/current_user.hpp"

#include "http/reply.hpp"
#include "log/log.hpp"
#include "web/database_unavailable.hpp"
#include "web/session_keys.hpp"

namespace web {

namespace {

using session_keys::kAccount;
using session_keys::kGeneration;
using session_keys::kSession;

// The account the login gate found for this request; 0 until it has run.
struct GateUser {
  std::int32_t id = 0;
};
constexpr char kGateUserKey = 0;

// A session too large for a cookie leaves the old cookie in place; nothing
// the visitor sent can make it so, so there is nothing to tell them.
void Save(const App& app, http::ResponseWriter& w, const session::Session& s) { (void)app.store.Save(w, s); }

// The generation the cookie was signed in under: none (a cookie from before
// generations) is 0; any other type matches no account.
std::int32_t CookieGeneration(const session::Values& values) {
  const auto it = values.find(kGeneration);
  if (it == values.end()) return 0;
  const std::int32_t* generation = std::get_if<std::int32_t>(&it->second);
  return generation ? *generation : -1;
}

}  // namespace

store::Awaitable<err::Result<std::int32_t>> CurrentUser(const App& app, http::ResponseWriter& w,
                                                        http::Request& r) {
  if (const std::int32_t found = r.Local<GateUser>(&kGateUserKey).id; found != 0) co_return found;
  auto loaded = app.store.Get(r, kSession);
  if (loaded.error) {
    logging::Print(loaded.error->text());
    co_return 0;
  }
  auto it = loaded.session.values.find(kAccount);
  if (it == loaded.session.values.end()) co_return 0;
  const std::int32_t* id = std::get_if<std::int32_t>(&it->second);
  if (!id) co_return 0;
  auto current = co_await app.users.ExistsAccount(*id, CookieGeneration(loaded.session.values));
  if (!current) co_return err::Fail(current.error());
  if (*current) co_return *id;
  it->second = std::int64_t{0};
  loaded.session.values.erase(kGeneration);
  Save(app, w, loaded.session);
  co_return 0;
}

store::Awaitable<std::int32_t> authenticated_user(const App& app, http::ResponseWriter& w, http::Request& r) {
  auto id = co_await CurrentUser(app, w, r);
  co_return id ? *id : 0;
}

// The signed-out value: 0 as a 64-bit integer (only a 32-bit id counts).
void SignOut(const App& app, http::ResponseWriter& w, http::Request& r) {
  session::Session& s = app.store.Get(r, kSession).session;
  s.values[kAccount] = std::int64_t{0};
  s.values.erase(kGeneration);
  Save(app, w, s);
}

void SignIn(const App& app, http::ResponseWriter& w, http::Request& r,
            const store::SignedInAccount& account) {
  session::Session& s = app.store.Get(r, kSession).session;
  s.values[kAccount] = account.ID;
  s.values[kGeneration] = account.Generation;
  Save(app, w, s);
}

// The handler that holds this object lives for as long as a request may run it.
store::Awaitable<void> require_authenticated_user::operator()(http::ResponseWriter& w,
                                                              http::Request& r) const {
  const auto id = co_await CurrentUser(app, w, r);
  if (!id) co_return AnswerDatabaseUnavailable(w);
  if (*id == 0) co_return http::Redirect(w, r, "/login", 303);
  r.Local<GateUser>(&kGateUserKey).id = *id;
  co_await next(w, r);
}

}  // namespace web
