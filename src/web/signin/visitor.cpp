#include "web/signin/visitor.hpp"

#include "http/reply.hpp"
#include "log/log.hpp"
#include "text/browser.hpp"
#include "web/pages/database_unavailable.hpp"
#include "web/pages/session_keys.hpp"

namespace web {

namespace {

using session_keys::kAccount;
using session_keys::kGeneration;
using session_keys::kSession;
using session_keys::kSessionID;

// The visitor the login gate found for this request; nobody until it has run.
constexpr char kGateVisitorKey = 0;

// A session too large for a cookie leaves the old cookie in place; nothing
// the visitor sent can make it so, so there is nothing to tell them.
void Save(const Visitors& visitors, http::ResponseWriter& w, const session::Session& s) {
  (void)visitors.cookies.Save(w, s);
}

// The generation the cookie was signed in under: none (a cookie from before
// generations) is 0; any other type matches no account.
std::int32_t CookieGeneration(const session::Values& values) {
  const auto it = values.find(kGeneration);
  if (it == values.end()) return 0;
  const std::int32_t* generation = std::get_if<std::int32_t>(&it->second);
  return generation ? *generation : -1;
}

// The session id the cookie names: none in a cookie from before session
// rows; one of any other type names no session.
std::optional<std::string> SessionIDOf(const session::Values& values) {
  const auto it = values.find(kSessionID);
  if (it == values.end()) return std::nullopt;
  const std::string* id = std::get_if<std::string>(&it->second);
  return id ? *id : std::string();
}

// Writes the cookie of a signed-in visitor.
void SaveSignedIn(const Visitors& visitors, http::ResponseWriter& w, session::Session& s,
                  const store::SignedInAccount& account) {
  s.values[kAccount] = account.ID;
  s.values[kGeneration] = account.Generation;
  Save(visitors, w, s);
}

}  // namespace

store::Awaitable<err::Result<Visitor>> CurrentVisitor(const Visitors& visitors, http::ResponseWriter& w,
                                                      http::Request& r, store::PageReads reads) {
  if (const Visitor& found = r.Local<Visitor>(&kGateVisitorKey); found.id != 0 && found.reads.Covers(reads))
    co_return found;
  auto loaded = visitors.cookies.Get(r, kSession);
  if (loaded.error) {
    logging::Print(loaded.error->text());
    co_return Visitor{};
  }
  auto it = loaded.session.values.find(kAccount);
  if (it == loaded.session.values.end()) co_return Visitor{};
  const std::int32_t* id = std::get_if<std::int32_t>(&it->second);
  if (!id) co_return Visitor{};
  std::optional<std::string> session = SessionIDOf(loaded.session.values);
  auto current =
      co_await visitors.users.CurrentAccount(*id, CookieGeneration(loaded.session.values), session, reads);
  if (!current) co_return err::Fail(current.error());
  if (current->current) {
    Visitor& found = r.Local<Visitor>(&kGateVisitorKey);
    found = Visitor{.id = *id,
                    .account = std::move(current->row),
                    .session = std::move(session),
                    .reads = reads,
                    .page = std::make_shared<const store::PageRows>(std::move(current->page))};
    co_return found;
  }
  it->second = std::int64_t{0};
  loaded.session.values.erase(kGeneration);
  loaded.session.values.erase(kSessionID);
  Save(visitors, w, loaded.session);
  co_return Visitor{};
}

store::Awaitable<Visitor> VisitorOrNobody(const Visitors& visitors, http::ResponseWriter& w, http::Request& r,
                                          store::PageReads reads) {
  auto visitor = co_await CurrentVisitor(visitors, w, r, reads);
  if (!visitor) co_return Visitor{};
  co_return *std::move(visitor);
}

store::Awaitable<std::int32_t> authenticated_user(const Visitors& visitors, http::ResponseWriter& w,
                                                  http::Request& r) {
  auto visitor = co_await CurrentVisitor(visitors, w, r);
  co_return visitor ? visitor->id : 0;
}

// The signed-out value: 0 as a 64-bit integer (only a 32-bit id counts).
void SignOut(const Visitors& visitors, http::ResponseWriter& w, http::Request& r) {
  session::Session& s = visitors.cookies.Get(r, kSession).session;
  s.values[kAccount] = std::int64_t{0};
  s.values.erase(kGeneration);
  s.values.erase(kSessionID);
  session_keys::ErasePendingSignIn(s.values);
  Save(visitors, w, s);
}

store::Awaitable<err::Result<void>> SignIn(const Visitors& visitors, http::ResponseWriter& w,
                                           http::Request& r, const store::SignedInAccount& account,
                                           std::string_view address) {
  auto id = co_await visitors.sessions.Begin(account.ID, address,
                                             text::DescribeBrowser(r.headers.Get("User-Agent")));
  if (!id) co_return err::Fail(id.error());
  visitors.began_sessions = true;
  session::Session& s = visitors.cookies.Get(r, kSession).session;
  s.values[kSessionID] = *std::move(id);
  SaveSignedIn(visitors, w, s, account);
  co_return err::Ok();
}

void KeepSignedIn(const Visitors& visitors, http::ResponseWriter& w, http::Request& r,
                  const store::SignedInAccount& account) {
  SaveSignedIn(visitors, w, visitors.cookies.Get(r, kSession).session, account);
}

std::optional<std::string> CookieSessionID(const Visitors& visitors, http::Request& r) {
  return SessionIDOf(visitors.cookies.Get(r, kSession).session.values);
}

// The handler that holds this object lives for as long as a request may run it.
store::Awaitable<void> require_authenticated_user::operator()(http::ResponseWriter& w,
                                                              http::Request& r) const {
  auto visitor = co_await CurrentVisitor(visitors, w, r, reads);
  if (!visitor) co_return AnswerDatabaseUnavailable(w);
  if (visitor->id == 0) co_return http::Redirect(w, r, "/login", 303);
  co_await next(w, r);
}

}  // namespace web
