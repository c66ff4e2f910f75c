#include "web/account/account_page.hpp"

#include <utility>

#include "web/account/session_list.hpp"
#include "web/pages/database_unavailable.hpp"
#include "web/pages/render.hpp"
#include "web/two_factor/second_factor.hpp"

namespace web {

store::Awaitable<void> ShowAccountPage(const AccountPage& page, http::ResponseWriter& w, http::Request& r,
                                       PageData data, int status) {
  // Asked again after the gate, it answers from the request.
  Visitor visitor = co_await VisitorOrNobody(page.visitors, w, r);
  if (!visitor.account) {
    auto account = co_await page.users.GetAccount(visitor.id);
    if (!account) co_return FailPage(w, account.error());
    visitor.account = *std::move(account);
  }
  auto set = LoadPage(page.pages, "account.html");
  if (!set) co_return FailPage(w, set.error());
  auto two_factor = co_await TwoFactorStatus(page.second_factor, visitor.id);
  if (!two_factor) co_return AnswerDatabaseUnavailable(w);
  data.AuthenticatedUser = visitor.id;
  data.Account = *std::move(visitor.account);
  html::Value json = TwoFactorPageJson(data, *two_factor);
  json["Sessions"] = SessionListJson(visitor.sessions);
  ShowPageValue(w, *set, json, status);
}

}  // namespace web
