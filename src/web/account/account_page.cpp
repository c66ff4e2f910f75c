#include "web/account/account_page.hpp"

#include <utility>

#include "notices/security_notice.hpp"
#include "web/account/email_page.hpp"
#include "web/pages/database_unavailable.hpp"
#include "web/pages/render.hpp"
#include "web/subscription/plan.hpp"
#include "web/two_factor/second_factor.hpp"

namespace web {

namespace {

// The account page's list, newest first, in the words the notices use.
html::Value ActivityJson(const std::vector<store::SecurityEvent>& events) {
  html::Value list(html::Value::value_t::array);
  for (const store::SecurityEvent& e : events)
    list.push_back({{"Time", notices::WrittenOutUtc(e.at)},
                    {"What", notices::EventTitle(e.kind)},
                    {"Address", e.address},
                    {"Browser", e.browser},
                    {"Detail", e.detail}});
  return list;
}

}  // namespace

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
  auto activity = co_await page.events.Newest(account.ID);
  if (!activity) co_return AnswerDatabaseUnavailable(w);
  auto email = co_await EmailPageJson(page.address_links, account);
  if (!email) co_return AnswerDatabaseUnavailable(w);
  auto plan = co_await ReadPlan(page.subscriptions, account.ID);
  if (!plan) co_return AnswerDatabaseUnavailable(w);
  data.AuthenticatedUser = account.ID;
  data.Account = std::move(account);
  html::Value json = TwoFactorPageJson(data, *two_factor);
  json["SecurityActivity"] = ActivityJson(*activity);
  json["Email"] = *std::move(email);
  json["Plan"] = plan->Card;
  ShowPageValue(w, *set, json, status);
}

}  // namespace web
