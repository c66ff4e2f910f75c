/*
 * Creates a link token, writes it into a mail, seals the body and hands token and mail to the
 * store in one call, then wakes the delivery. SendAddressLink does all of this and stops at the
 * first failure, so nothing is queued without a sealed body. MailRegistrationLink is a thin caller
 * of it for an account just created.
 */
#include "web/account/address_links.hpp"

#include <string>

#include "log/log.hpp"
#include "mail/address.hpp"
#include "store/link_tokens.hpp"
#include "web/account/email_mails.hpp"

namespace web {

store::Awaitable<err::Result<store::EmailLinkIssue>> SendAddressLink(const AddressLinks& links,
                                                                     const store::Account& account,
                                                                     store::EmailLinkKind kind,
                                                                     std::string_view address,
                                                                     std::string_view client, bool limited) {
  if (!links.available()) co_return err::Fail(err::Code::kUnavailable, "no mail server is set");
  auto token = store::NewLinkToken();  // logged by the store
  if (!token) co_return err::Fail(token.error());
  // Dereferenced without a check of its own: available() above must imply that the mail settings
  // are present.
  const outbox::MailSettings& settings = *links.mail_settings;
  // Only the change mail is handed address; the other is built from the account alone, so for
  // kConfirm the caller passes the account's own address.
  const mail::Message message = kind == store::EmailLinkKind::kChange
                                    ? ConfirmChangeMail(settings, account, address, *token)
                                    : ConfirmAddressMail(settings, account, *token);
  auto sealed = links.mail_seal.Seal(message.to, message.body);
  if (!sealed) {
    logging::Print("e-mail link for account " + std::to_string(account.ID) + ": " + sealed.error().text());
    co_return err::Fail(sealed.error());
  }
  const store::QueuedMail queued{.recipient = message.to, .subject = message.subject, .sealed_body = *sealed};
  auto issued = co_await links.links.Issue(account.ID, kind, address, *token, client, limited, queued);
  // A call can succeed without issuing a link, and then there is no new mail to wake the delivery
  // for.
  if (issued && issued->issued) links.mail_delivery->Wake();
  co_return issued;
}

store::Awaitable<void> MailRegistrationLink(const AddressLinks& links, std::int32_t id,
                                            std::string_view username, std::string_view email) {
  if (!links.available() || !mail::IsAddress(email)) co_return;
  // Only these three fields are filled, so the confirmation mail must not come to depend on others
  // of the account.
  store::Account account;
  account.ID = id;
  account.Username = username;
  account.Email = email;
  (void)co_await SendAddressLink(links, account, store::EmailLinkKind::kConfirm, account.Email, "",
                                 /*limited=*/false);
}

}  // namespace web
