// The account page's forms for the e-mail address: the confirmation link
// sent again, a change of address (nothing changes until the new address's
// link is used), and withdrawing that change.
#include <string>
#include <string_view>
#include <utility>

#include "http/client_address.hpp"
#include "http/form.hpp"
#include "http/reply.hpp"
#include "mail/address.hpp"
#include "web/account/email.hpp"
#include "web/pages/database_unavailable.hpp"
#include "web/pages/notice.hpp"
#include "web/pages/render.hpp"
#include "web/pages/validation.hpp"
#include "web/two_factor/password_and_code.hpp"

namespace web {

namespace {

constexpr std::string_view kBlank = "This field cannot be blank";
constexpr std::string_view kChangeCancelled = "The change of your e-mail address was cancelled.";
constexpr std::string_view kAlreadyConfirmed = "Your e-mail address is already confirmed.";
constexpr std::string_view kNoMailToAddress = "No mail can be sent to this address. Change it below.";

// The account page again, with the form's messages.
store::Awaitable<void> ShowAccountWith(const EmailNeeds& needs, http::ResponseWriter& w, http::Request& r,
                                       FieldErrors errors, int status) {
  PageData data;
  data.FormErrors = std::move(errors);
  co_await ShowAccountPage(needs.account_page, w, r, std::move(data), status);
}

// A request beyond the account's links of the hour: 429 with Retry-After.
std::string TooManyLinks(http::ResponseWriter& w, std::chrono::seconds wait, std::string_view what) {
  // Besides building the text, this sets Retry-After on w, so it has to run before the page is
  // sent: both callers fill their errors with it first, then call ShowAccountWith with 429.
  SetRetryAfter(w, wait);
  return "You asked for " + std::to_string(store::kEmailLinksPerHour) + " " + std::string(what) +
         " within the hour. " + TryAgainIn(wait);
}

// The new address: registration's rules, one mail can go to, and not the
// account's address already.
std::string NewAddressError(std::string_view email, std::string_view current) {
  // The first failing check wins and its message is returned; an empty string means the address is
  // accepted. Of several messages from ValidateEmail only the first in the map's order is used,
  // since the caller files a single message under change_email.
  if (FieldErrors errors = ValidateEmail(email); !errors.empty()) return errors.begin()->second;
  if (IsBlank(email)) return std::string(kBlank);
  if (!mail::IsAddress(email)) return "Enter an e-mail address such as name@example.com";
  // Compared character for character, so an address that differs from the current one in letter
  // case alone gets past this line.
  if (email == current) return "This is already your e-mail address";
  return "";
}

// The current password, then (when two-factor sign-in is on) the code, as
// turning two-factor sign-in off checks them. True when both are right;
// otherwise the visitor has been answered, or errors says why.
store::Awaitable<bool> PasswordAndCodeRight(const EmailNeeds& needs, http::ResponseWriter& w,
                                            http::Request& r, std::int32_t id, FieldErrors& errors,
                                            int& status) {
  auto code_needed = co_await NeedsSecondFactor(needs.second_factor, id);
  if (!code_needed) {
    AnswerSecondFactorUnavailable(w, id, code_needed.error());
    co_return false;
  }
  const std::string code = http::FormValue(r, "code");
  // Added to the faults the caller already found, so the visitor sees those of address, password
  // and code together. The next line then stops short of CheckPasswordAndCode, which is reached
  // only with errors empty.
  if (*code_needed && IsBlank(code)) errors["change_email_code"] = kBlank;
  if (!errors.empty()) co_return false;
  // nullopt stands for an account that needs no code, even if the form sent one. Otherwise this is
  // a view into code, which stays alive in the coroutine's frame across the co_await.
  const std::optional<std::string_view> asked =
      *code_needed ? std::optional<std::string_view>(code) : std::nullopt;
  const PasswordAndCodeNeeds checks{needs.throttling, needs.users, needs.second_factor, needs.security};
  const PasswordAndCodeChecked checked =
      co_await CheckPasswordAndCode(checks, w, r, id, "current_password", asked);
  using Outcome = PasswordAndCodeChecked::Outcome;
  // A wrong password or code leaves status as the caller set it, 200 from changeemail; the two
  // refused outcomes raise it to 429 and put the wait into the message.
  switch (checked.outcome) {
    case Outcome::kRight:
      co_return true;
    case Outcome::kWrongPassword:
      errors["change_email_password"] = "The current password is incorrect";
      break;
    case Outcome::kPasswordRefused:
      errors["change_email_password"] = TooManyAttempts(checked.wait);
      status = 429;
      break;
    case Outcome::kWrongCode:
      errors["change_email_code"] = kWrongCode;
      break;
    case Outcome::kCodeRefused:
      errors["change_email_code"] = TooManyAttempts(checked.wait);
      status = 429;
      break;
    // Adds no message: errors is still empty from the test above, and changeemail takes false with
    // empty errors to mean that the response is already written.
    case Outcome::kAnswered:
      break;
  }
  co_return false;
}

}  // namespace

store::Awaitable<void> verifyagain(const EmailNeeds& needs, http::ResponseWriter& w, http::Request& r) {
  const std::int32_t id = co_await authenticated_user(needs.visitors, w, r);
  if (r.method != "POST" || !needs.address_links.available()) co_return http::Redirect(w, r, "/account", 303);
  auto account = co_await needs.users.GetAccount(id);
  if (!account) co_return AnswerDatabaseUnavailable(w);
  if (account->EmailConfirmed) {
    SetNotice(needs.visitors.cookies, w, r, kAlreadyConfirmed);
    co_return http::Redirect(w, r, "/account", 303);
  }
  // Tested before a link is issued, so SendAddressLink is not called for an address that mail
  // cannot go to.
  if (!mail::IsAddress(account->Email)) {
    FieldErrors errors{{"verify_again", std::string(kNoMailToAddress)}};
    co_return co_await ShowAccountWith(needs, w, r, std::move(errors), 200);
  }
  auto issued = co_await SendAddressLink(needs.address_links, *account, store::EmailLinkKind::kConfirm,
                                         account->Email, "", /*limited=*/true);
  // There are two layers to test: an empty result is a failure and ends the request here, while a
  // filled one whose issued is false means the hourly cap held the link back, with retry_after as
  // the wait.
  if (!issued) co_return AnswerDatabaseUnavailable(w);
  if (!issued->issued) {
    FieldErrors errors{{"verify_again", TooManyLinks(w, issued->retry_after, "links")}};
    co_return co_await ShowAccountWith(needs, w, r, std::move(errors), 429);
  }
  // The notice is set before the redirect is written. The 303 makes the browser fetch the account
  // page with GET, so reloading that page does not post the form again.
  SetNotice(needs.visitors.cookies, w, r, "We sent a new link to " + account->Email + ".");
  http::Redirect(w, r, "/account", 303);
}

// Gathers the form's faults, then checks password and code, and only then issues the link, so a
// request that fails a check sends no mail to the new address.
store::Awaitable<void> changeemail(const EmailNeeds& needs, http::ResponseWriter& w, http::Request& r) {
  const std::int32_t id = co_await authenticated_user(needs.visitors, w, r);
  if (r.method != "POST" || !needs.address_links.available()) co_return http::Redirect(w, r, "/account", 303);
  auto account = co_await needs.users.GetAccount(id);
  if (!account) co_return AnswerDatabaseUnavailable(w);
  const std::string email = http::FormValue(r, "email");
  FieldErrors errors;
  if (std::string error = NewAddressError(email, account->Email); !error.empty())
    errors["change_email"] = std::move(error);
  // Noted before PasswordAndCodeRight runs, which returns at its test of errors and so never tries
  // a blank password.
  if (IsBlank(http::FormValue(r, "current_password"))) errors["change_email_password"] = kBlank;
  int status = 200;
  // Awaited into a local: g++ 12 can miscompile a co_await inside a condition.
  const bool right = co_await PasswordAndCodeRight(needs, w, r, id, errors, status);
  if (!right) {
    if (errors.empty()) co_return;  // answered
    co_return co_await ShowAccountWith(needs, w, r, std::move(errors), status);
  }
  const std::string client = http::ClientAddress(r, needs.throttling.trusted_proxies);
  auto issued = co_await SendAddressLink(needs.address_links, *account, store::EmailLinkKind::kChange, email,
                                         client, /*limited=*/true);
  if (!issued) co_return AnswerDatabaseUnavailable(w);
  if (!issued->issued) {
    // A fresh map that hides the outer errors, which is empty by now because right was true.
    FieldErrors errors{{"change_email", TooManyLinks(w, issued->retry_after, "changes of address")}};
    co_return co_await ShowAccountWith(needs, w, r, std::move(errors), 429);
  }
  // Recorded after the link is issued, so a request stopped by the cap or by a failure leaves no
  // such event.
  co_await NoteSecurityEvent(needs.security, r, id, store::SecurityEventKind::kEmailChangeRequested);
  SetNotice(needs.visitors.cookies, w, r,
            "We sent a link to " + mail::MaskedAddress(email) + ". Your address changes once you open it.");
  http::Redirect(w, r, "/account", 303);
}

store::Awaitable<void> cancelemailchange(const EmailNeeds& needs, http::ResponseWriter& w, http::Request& r) {
  const std::int32_t id = co_await authenticated_user(needs.visitors, w, r);
  if (r.method != "POST" || !needs.address_links.available()) co_return http::Redirect(w, r, "/account", 303);
  // Works from the account's id alone, with no token or address taken from the form. Only a failed
  // call is told apart; any other result gives the same notice.
  if (auto cancelled = co_await needs.address_links.links.CancelChange(id); !cancelled)
    co_return AnswerDatabaseUnavailable(w);
  SetNotice(needs.visitors.cookies, w, r, kChangeCancelled);
  http::Redirect(w, r, "/account", 303);
}

}  // namespace web
