// Forgotten passwords: the form that mails a reset link, and the page the
// link opens, which sets a new password.
#include <string>
#include <string_view>

#include "http/form.hpp"
#include "http/reply.hpp"
#include "log/log.hpp"
#include "pg/errors.hpp"
#include "web/limits/form_limits.hpp"
#include "web/limits/hashing_share.hpp"
#include "web/pages/hashing_busy.hpp"
#include "web/pages/render.hpp"
#include "web/pages/validation.hpp"
#include "web/password/password.hpp"
#include "web/password/reset_mail.hpp"
#include "web/signin/visitor.hpp"

namespace web {

namespace {

// The one answer to every request for a link, so the form never tells which names exist.
constexpr std::string_view kLinkSent = "If this account exists, we sent a link to its e-mail address";

// Issues a link for the named account and queues its mail. Whatever happens
// is the log's business: an unknown name, an account without an e-mail
// address, one sent a link within the minute, or an address sent its share
// of links within the hour sends nothing, and the visitor is told the same.
store::Awaitable<void> SendResetLink(const PasswordNeeds& needs, std::string_view username) {
  auto account = co_await needs.users.AccountByUsername(username);
  if (!account) {
    if (account.error() != pg::ErrNoRows) logging::Print(account.error().text());
    co_return;
  }
  if (account->Email.empty()) co_return;
  auto token = store::PasswordResets::NewToken();  // failures logged by the store
  if (!token) co_return;
  const mail::Message message = ResetMail(*needs.mail_settings, *account, *token);
  auto sealed = needs.mail_seal.Seal(message.to, message.body);
  if (!sealed) {
    logging::Print("password reset mail for account " + std::to_string(account->ID) + ": " +
                   sealed.error().text());
    co_return;
  }
  const store::QueuedMail queued{.recipient = message.to, .subject = message.subject, .sealed_body = *sealed};
  auto issued = co_await needs.resets.Issue(account->ID, *token, queued);  // failures logged by the store
  if (issued && *issued) needs.mail_delivery->Wake();
}

// The forgot page says whether the site can send reset links (SMTP_URL is set).
html::Value ForgotJson(const PageData& data, bool resets_available) {
  html::Value j = PageJson(data);
  j["ResetsAvailable"] = resets_available;
  return j;
}

// The reset page carries the token of an open link in its form.
html::Value ResetJson(const PageData& data, std::string_view token) {
  html::Value j = PageJson(data);
  j["ResetToken"] = token;
  return j;
}

}  // namespace

store::Awaitable<void> forgot(const PasswordNeeds& needs, http::ResponseWriter& w, http::Request& r) {
  auto set = LoadPage(needs.pages, "forgot.html");
  if (!set) co_return FailPage(w, set.error());
  const std::int32_t visitor = co_await authenticated_user(needs.visitors, w, r);
  const bool available = needs.mail_delivery != nullptr;
  PageData data{.AuthenticatedUser = visitor};
  if (r.method == "GET" || (r.method == "POST" && !available))
    co_return ShowPageValue(w, *set, ForgotJson(data, available));
  if (r.method != "POST") co_return;
  const std::string username = http::FormValue(r, "username");
  if (FieldErrors errors = ValidateUsername(username); !errors.empty()) {
    data.FormErrors = std::move(errors);
    co_return ShowPageValue(w, *set, ForgotJson(data, available));
  }
  if (const auto wait = co_await ResetRequestRefused(needs.throttling, w, ClientOf(needs.throttling, r))) {
    data.FormErrors = FieldErrors{{"generic", TooManyResetRequests(*wait)}};
    co_return ShowPageValue(w, *set, ForgotJson(data, available), 429);
  }
  co_await SendResetLink(needs, username);
  data.Notice = kLinkSent;
  ShowPageValue(w, *set, ForgotJson(data, available));
}

store::Awaitable<void> reset(const PasswordNeeds& needs, http::ResponseWriter& w, http::Request& r) {
  // The page's address holds the token: it goes to no other site as a referrer.
  w.header().Set("Referrer-Policy", "no-referrer");
  auto set = LoadPage(needs.pages, "reset.html");
  if (!set) co_return FailPage(w, set.error());
  const std::int32_t visitor = co_await authenticated_user(needs.visitors, w, r);
  PageData data{.AuthenticatedUser = visitor};
  std::string reset_token;  // the token of an open link; empty while the link is closed
  if (r.method != "GET" && r.method != "POST") co_return;
  // Closed links and tokens the site never issued get the same page (no ResetToken).
  const std::string token = http::FormValue(r, "token");
  auto account = co_await needs.resets.AccountOf(token);
  if (!account && account.error() != store::ErrResetLinkClosed) co_return FailPage(w, account.error());
  if (!account) co_return ShowPageValue(w, *set, ResetJson(data, reset_token));
  reset_token = token;
  if (r.method == "GET") co_return ShowPageValue(w, *set, ResetJson(data, reset_token));
  const std::string password = http::FormValue(r, "password");
  if (FieldErrors errors = ValidatePassword(password); !errors.empty()) {
    data.FormErrors = std::move(errors);
    co_return ShowPageValue(w, *set, ResetJson(data, reset_token));
  }
  FieldErrors errors;
  if (const auto refused = co_await RefuseBreached(needs.breach, w, password, errors)) {
    data.FormErrors = std::move(errors);
    co_return ShowPageValue(w, *set, ResetJson(data, reset_token), *refused);
  }
  const auto share = TakeHashingShare(needs.throttling, w, ClientOf(needs.throttling, r));
  if (!share) co_return;
  auto changed = co_await needs.resets.Reset(token, password);  // failures logged by the store
  if (changed) {
    co_await NoteSecurityEvent(needs.security, r, *changed, store::SecurityEventKind::kPasswordReset);
    co_return http::Redirect(w, r, "/login", 303);
  }
  if (HashingBusy(changed.error())) co_return AnswerHashingBusy(w);
  if (changed.error() == store::ErrResetLinkClosed) {
    reset_token.clear();  // used meanwhile, by another post of the same link or another link
    co_return ShowPageValue(w, *set, ResetJson(data, reset_token));
  }
  data.FormErrors = FieldErrors{{"generic", "Your password could not be changed. Please try again later."}};
  ShowPageValue(w, *set, ResetJson(data, reset_token));
}

}  // namespace web
