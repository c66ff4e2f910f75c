/*
 * Builds the account page from rows that the login gate reads together with the account.
 * AccountPageReads names the parts to read, and ShowAccountPage asks CurrentVisitor for the same
 * parts, so a handler whose gate used them causes no second read. The rows then become one JSON
 * value, which fills account.html. A failed visitor read, account read or template load ends the
 * request before any of the page is written.
 */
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
  // Typed as an array from the start, so an account with no events gives an empty list instead of
  // null.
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

// The two-factor state and the waiting address are read only where the site has keys or a mail
// delivery to use them; passkeys are read even when adding them is not offered, since existing
// ones are still listed.
store::PageReads AccountPageReads(const AccountPage& page) {
  return {.sessions = true,
          .subscriptions = true,
          .two_factor = page.second_factor.keys != nullptr,
          .activity = true,
          .pending_email = page.address_links.available(),
          .passkeys = true};
}

store::Awaitable<void> ShowAccountPage(const AccountPage& page, http::ResponseWriter& w, http::Request& r,
                                       PageData data, int status) {
  // Asked again after the gate, it answers from the request; a handler whose
  // gate read fewer parts asks the database once more.
  auto found = co_await CurrentVisitor(page.visitors, w, r, AccountPageReads(page));
  if (!found) co_return AnswerDatabaseUnavailable(w);
  Visitor visitor = *std::move(found);
  if (!visitor.account) {
    auto account = co_await page.users.GetAccount(visitor.id);
    if (!account) co_return FailPage(w, account.error());
    visitor.account = *std::move(account);
  }
  auto set = LoadPage(page.pages, "account.html");
  if (!set) co_return FailPage(w, set.error());
  const store::PageRows& rows = *visitor.page;
  // Must come before visitor.account is moved into data below, which would leave the account's
  // fields unspecified.
  html::Value email = EmailPageJson(page.address_links, *visitor.account, rows.pending_email);
  const PlanView plan = ViewOf(rows.subscriptions, page.subscriptions.PastDueGrace);
  data.AuthenticatedUser = visitor.id;
  data.Account = *std::move(visitor.account);
  const TwoFactorPage two_factor{.Available = page.second_factor.keys != nullptr,
                                 .Enabled = rows.two_factor.enabled,
                                 .RecoveryCodesLeft = rows.two_factor.recovery_codes_left};
  // Built from data, so the visitor's fields have to be set by now; the sections below are added
  // to the finished value.
  html::Value json = TwoFactorPageJson(data, two_factor);
  json["Sessions"] = SessionListJson(rows.sessions);
  json["SecurityActivity"] = ActivityJson(rows.activity);
  json["Email"] = std::move(email);
  json["Plan"] = plan.Card;
  json["Passkeys"] = PasskeyListJson(page.passkeys_offered, rows.passkeys);
  ShowPageValue(w, *set, json, status);
}

}  // namespace web
