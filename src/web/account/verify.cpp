// The page an e-mail link opens: a button that confirms the address. Only
// its POST changes anything, since mail scanners open (GET) every link.
#include <chrono>
#include <string>

#include "http/form.hpp"
#include "http/reply.hpp"
#include "log/log.hpp"
#include "mail/address.hpp"
#include "web/account/email.hpp"
#include "web/account/email_mails.hpp"
#include "web/pages/database_unavailable.hpp"
#include "web/pages/render.hpp"

namespace web {

namespace {

// What the page shows: the button of an open link, the address a POST
// confirmed, or (neither) that the link is no longer valid.
struct VerifyPage {
  std::string token;  // an open link's, for its button
  std::string address;
  bool confirmed = false;
};

html::Value VerifyJson(const PageData& data, const VerifyPage& page) {
  html::Value j = PageJson(data);
  j["Verify"] = {{"Token", page.token}, {"Address", page.address}, {"Confirmed", page.confirmed}};
  return j;
}

// What the old address is told once a change is made, sealed; no mail (an
// empty recipient) for a confirmation, or an old address mail cannot go to.
err::Result<store::QueuedMail> ChangeNotice(const AddressLinks& links, const store::EmailLink& link,
                                            const store::Account& account) {
  if (link.kind != store::EmailLinkKind::kChange || !mail::IsAddress(link.current_address))
    return store::QueuedMail{};
  const mail::Message notice =
      AddressChangedMail(*links.mail_settings, {.username = account.Username,
                                                .old_address = link.current_address,
                                                .new_address = link.address,
                                                .when = std::chrono::system_clock::now(),
                                                .client = link.requested_from});
  auto sealed = links.mail_seal.Seal(notice.to, notice.body);
  if (!sealed) return err::Fail(sealed.error());
  return store::QueuedMail{.recipient = notice.to, .subject = notice.subject, .sealed_body = *sealed};
}

}  // namespace

store::Awaitable<void> verify(const EmailNeeds& needs, http::ResponseWriter& w, http::Request& r) {
  // Without a mail server no link was ever sent: the page does not exist.
  if (!needs.address_links.available()) co_return http::NotFound(w);
  // The page's address holds the token: it goes to no other site as a referrer.
  w.header().Set("Referrer-Policy", "no-referrer");
  auto set = LoadPage(needs.pages, "verify.html");
  if (!set) co_return FailPage(w, set.error());
  const std::int32_t visitor = co_await authenticated_user(needs.visitors, w, r);
  if (r.method != "GET" && r.method != "POST") co_return;
  const PageData data{.AuthenticatedUser = visitor};
  const std::string token = http::FormValue(r, "token");
  auto link = co_await needs.address_links.links.Find(token);
  if (!link && link.error() != store::ErrEmailLinkClosed) co_return AnswerDatabaseUnavailable(w);
  if (!link) co_return ShowPageValue(w, *set, VerifyJson(data, {}));
  if (r.method == "GET")
    co_return ShowPageValue(w, *set, VerifyJson(data, {.token = token, .address = link->address}));

  auto account = co_await needs.users.GetAccount(link->account);
  if (!account) co_return AnswerDatabaseUnavailable(w);
  auto notice = ChangeNotice(needs.address_links, *link, *account);
  if (!notice) co_return FailPage(w, notice.error());
  auto confirmed = co_await needs.address_links.links.Confirm(token, *link, *notice);  // logged by the store
  if (!confirmed && confirmed.error() != store::ErrEmailLinkClosed) co_return AnswerDatabaseUnavailable(w);
  // Used meanwhile, by another post of the same link.
  if (!confirmed) co_return ShowPageValue(w, *set, VerifyJson(data, {}));
  if (confirmed->kind == store::EmailLinkKind::kChange) {
    if (!notice->recipient.empty()) needs.address_links.mail_delivery->Wake();
    co_await NoteSecurityEvent(needs.security, r, confirmed->account,
                               store::SecurityEventKind::kEmailChanged);
    // A failure is logged; billing-sync mends the customer later.
    (void)co_await needs.billing.UpdateCustomer(confirmed->account);
  }
  ShowPageValue(w, *set, VerifyJson(data, {.address = confirmed->address, .confirmed = true}));
}

}  // namespace web
