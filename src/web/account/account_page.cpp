#include "web/account/account_page.hpp"

#include <utility>

#include "notices/security_notice.hpp"
#include "web/account/email_page.hpp"
#include "web/account/session_list.hpp"
#include "web/pages/database_unavailable.hpp"
#include "web/pages/render.hpp"
#include "web/passkeys/passkey_list.hpp"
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
  auto activity = co_await page.events.Newest(visitor.id);
  if (!activity) co_return AnswerDatabaseUnavailable(w);
  auto email = co_await EmailPageJson(page.address_links, *visitor.account);
  if (!email) co_return AnswerDatabaseUnavailable(w);
  auto plan = co_await ReadPlan(page.subscriptions, visitor.id);
  if (!plan) co_return AnswerDatabaseUnavailable(w);
  auto passkeys = co_await page.passkeys.List(visitor.id);
  if (!passkeys) co_return AnswerDatabaseUnavailable(w);
  data.AuthenticatedUser = visitor.id;
  data.Account = *std::move(visitor.account);
  html::Value json = TwoFactorPageJson(data, *two_factor);
  json["Sessions"] = SessionListJson(visitor.sessions);
  json["SecurityActivity"] = ActivityJson(*activity);
  json["Email"] = *std::move(email);
  json["Plan"] = plan->Card;
  json["Passkeys"] = PasskeyListJson(page.passkeys_offered, *passkeys);
  ShowPageValue(w, *set, json, status);
}

}  // namespace web
