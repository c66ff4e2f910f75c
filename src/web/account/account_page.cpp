#include "web/account/account_page.hpp"

#include <utility>

#include "web/pages/database_unavailable.hpp"
#include "web/pages/render.hpp"
#include "web/two_factor/second_factor.hpp"

namespace web {

store::Awaitable<void> ShowAccountPage(const AccountPage& page, http::ResponseWriter& w, std::int32_t id,
                                       PageData data, int status) {
  auto account = co_await page.users.GetAccount(id);
  if (!account) co_return FailPage(w, account.error());
  co_await ShowAccountPage(page, w, *std::move(account), std::move(data), status);
}

store::Awaitable<void> ShowAccountPage(const AccountPage& page, http::ResponseWriter& w,
                                       store::Account account, PageData data, int status) {
  auto set = LoadPage(page.pages, "account.html");
  if (!set) co_return FailPage(w, set.error());
  auto two_factor = co_await TwoFactorStatus(page.second_factor, account.ID);
  if (!two_factor) co_return AnswerDatabaseUnavailable(w);
  data.AuthenticatedUser = account.ID;
  data.Account = std::move(account);
  ShowPageValue(w, *set, TwoFactorPageJson(data, *two_factor), status);
}

}  // namespace web
