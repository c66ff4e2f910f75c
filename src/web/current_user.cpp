#include "web/current_user.hpp"

#include "http/reply.hpp"
#include "log/log.hpp"
#include "web/session_keys.hpp"

namespace {

using session_keys::kAccount;
using session_keys::kSession;

// The account the login gate found for this request; 0 until it has run.
struct GateUser {
  std::int32_t id = 0;
};
constexpr char kGateUserKey = 0;

// A session too large for a cookie leaves the old cookie in place; nothing
// the visitor sent can make it so, so there is nothing to tell them.
void Save(const App& app, http::ResponseWriter& w, const session::Session& s) { (void)app.store.Save(w, s); }

}  // namespace

models::Awaitable<std::int32_t> authenticated_user(const App& app, http::ResponseWriter& w,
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
  if (co_await app.users.ExistsAccount(*id)) co_return *id;
  it->second = std::int64_t{0};
  Save(app, w, loaded.session);
  co_return 0;
}

// The signed-out value: 0 as a 64-bit integer (only a 32-bit id counts).
void SignOut(const App& app, http::ResponseWriter& w, http::Request& r) {
  session::Session& s = app.store.Get(r, kSession).session;
  s.values[kAccount] = std::int64_t{0};
  Save(app, w, s);
}

void SignIn(const App& app, http::ResponseWriter& w, http::Request& r, std::int32_t id) {
  session::Session& s = app.store.Get(r, kSession).session;
  s.values[kAccount] = id;
  Save(app, w, s);
}

namespace {

models::Awaitable<void> Gate(const App& app, const http::AsyncHandler& next, http::ResponseWriter& w,
                             http::Request& r) {
  const std::int32_t id = co_await authenticated_user(app, w, r);
  if (id == 0) {
    http::Redirect(w, r, "/login", 303);
    co_return;
  }
  r.Local<GateUser>(&kGateUserKey).id = id;
  co_await next(w, r);
}

}  // namespace

http::AsyncHandler require_authenticated_user(const App& app, http::AsyncHandler next) {
  // The handler keeps next for as long as a request may run it.
  return [&app, next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
    return Gate(app, next, w, r);
  };
}
