#include "web/account/account.hpp"

#include <string>
#include <utility>

#include "http/reply.hpp"
#include "log/log.hpp"
#include "web/pages/database_unavailable.hpp"
#include "web/pages/notice.hpp"
#include "web/pages/render.hpp"

namespace web {

store::Awaitable<void> account(const AccountNeeds& needs, http::ResponseWriter& w, http::Request& r) {
  // The gate read the account: the page asks the database nothing more for it.
  auto visitor = co_await CurrentVisitor(needs.visitors, w, r);
  if (r.method != "GET") co_return;
  PageData data;
  data.Notice = TakeNotice(needs.visitors.cookies, w, r);
  if (!visitor) co_return AnswerDatabaseUnavailable(w);
  co_await ShowAccountPage(needs.account_page, w, r, std::move(data));
}

store::Awaitable<void> deleteaccount(const AccountNeeds& needs, http::ResponseWriter& w, http::Request& r) {
  const std::int32_t id = co_await authenticated_user(needs.visitors, w, r);
  if (r.method != "POST") co_return;
  logging::Print("Deleting account with id  " + std::to_string(id));
  // Every failure is logged inside; the visitor is signed out either way.
  (void)co_await needs.billing.DeleteAccount(id);
  SignOut(needs.visitors, w, r);
  http::Redirect(w, r, "/", 303);
}

store::Awaitable<void> logouteverywhere(const AccountNeeds& needs, http::ResponseWriter& w,
                                        http::Request& r) {
  const std::int32_t id = co_await authenticated_user(needs.visitors, w, r);
  if (r.method != "POST") co_return http::Redirect(w, r, "/account", 303);
  // Logged by the store; sessions that could not be ended must not look ended.
  if (auto ended = co_await needs.users.EndSessions(id); !ended) co_return AnswerDatabaseUnavailable(w);
  co_await NoteSecurityEvent(needs.security, r, id, store::SecurityEventKind::kSignedOutEverywhere);
  SignOut(needs.visitors, w, r);
  http::Redirect(w, r, "/login", 303);
}

}  // namespace web
