// The current-user lookup and the account pages: home, account, login,
// logout, registration, password change and deletion.
#include <string>
#include <string_view>
#include <utility>

#include "http/fileserver.hpp"
#include "http/form.hpp"
#include "http/reply.hpp"
#include "log/log.hpp"
#include "web/account/account_page.hpp"
#include "web/handlers.hpp"
#include "web/limits/form_limits.hpp"
#include "web/limits/hashing_share.hpp"
#include "web/pages/database_unavailable.hpp"
#include "web/pages/hashing_busy.hpp"
#include "web/pages/notice.hpp"
#include "web/pages/render.hpp"
#include "web/pages/validation.hpp"
#include "web/signin/login_limits.hpp"
#include "web/signin/visitor.hpp"
#include "web/two_factor/second_factor.hpp"

namespace web {

namespace {

// Whether the account has a plan; a database that cannot tell shows none.
// The visitor's account as the cookie's check read it, else as GetAccount
// reads it; the zero account for nobody or a row that cannot be read.
store::Awaitable<store::Account> AccountOrZero(const App& app, const Visitor& visitor) {
  if (visitor.account) co_return *visitor.account;
  auto account = co_await app.users.GetAccount(visitor.id);
  if (!account) co_return store::Account{};
  co_return std::move(*account);
}

store::Awaitable<bool> ActiveOrFalse(const App& app, std::int32_t id) {
  auto active = co_await app.subscriptions.HasActiveSubscription(id);
  co_return active&&* active;
}

constexpr std::string_view kPasswordChanged = "Your password was changed.";

}  // namespace

// From the page cache: never suspends.
store::Awaitable<void> favicon(const App&, http::ResponseWriter& w, http::Request& r) {
  http::ServeFile(w, r, "favicon.ico");
  co_return;
}

store::Awaitable<void> home(const App& app, http::ResponseWriter& w, http::Request& r) {
  if (r.path != "/") {
    http::NotFound(w);
    co_return;
  }
  const Visitor visitor = co_await VisitorOrNobody(app, w, r);
  const std::int32_t id = visitor.id;
  // For a visitor who is not signed in (id 0) neither asks the database.
  const store::Account account = co_await AccountOrZero(app, visitor);
  const bool active = co_await ActiveOrFalse(app, id);
  auto set = LoadPage(app.pages, "index.html");
  if (!set) co_return FailPage(w, set.error());
  if (r.method == "GET") {
    ShowPage(w, *set, {.AuthenticatedUser = id, .Account = account, .ActiveSubscription = active});
  } else if (r.method == "POST") {
    ShowPage(w, *set, {});
  }
}

store::Awaitable<void> account(const App& app, http::ResponseWriter& w, http::Request& r) {
  // The gate read the account: the page asks the database nothing more for it.
  auto visitor = co_await CurrentVisitor(app, w, r);
  if (r.method != "GET") co_return;
  TemplateData data;
  data.Notice = TakeNotice(app, w, r);
  if (!visitor) co_return AnswerDatabaseUnavailable(w);
  if (visitor->account)
    co_return co_await ShowAccountPage(app, w, *std::move(visitor->account), std::move(data));
  co_await ShowAccountPage(app, w, visitor->id, std::move(data));
}

store::Awaitable<void> login(const App& app, http::ResponseWriter& w, http::Request& r) {
  // A broken login template answers 500 like every other page; the process goes on.
  auto set = LoadPage(app.pages, "login.html");
  if (!set) co_return FailPage(w, set.error());
  if (r.method == "GET") co_return ShowPage(w, *set, {});
  if (r.method != "POST") co_return;

  const std::string password = http::FormValue(r, "password");
  const std::string username = http::FormValue(r, "username");
  FieldErrors errors = ValidateCredentials(username, password);
  if (!errors.empty()) {
    const std::int32_t visitor = co_await authenticated_user(app, w, r);
    co_return ShowPage(w, *set, {.AuthenticatedUser = visitor, .FormErrors = errors});
  }
  // Refused attempts are answered before any derivation, whatever the password:
  // a client beyond its share of the hashing at once, without asking the
  // database, then one over a limit.
  const std::string client = ClientOf(app.throttling, r);
  const auto share = TakeHashingShare(app, w, client);
  if (!share) co_return;
  if (co_await LoginRefused(app, w, r, *set, username, client)) co_return;
  auto account = co_await app.users.Authenticate(username, password);
  if (!account && HashingBusy(account.error())) {
    logging::Print(account.error().text());
    co_return AnswerHashingBusy(w);
  }
  if (!account && account.error() == store::ErrInvalidCredentials) {
    co_await CountFailedLogin(app, username, client);
    errors["generic"] = "Email or Password is incorrect";
    const std::int32_t visitor = co_await authenticated_user(app, w, r);
    co_return ShowPage(w, *set, {.AuthenticatedUser = visitor, .FormErrors = errors});
  }
  if (!account) {
    // The database could not say whether the password is right.
    logging::Print(account.error().text());
    co_return AnswerDatabaseUnavailable(w);
  }
  if (account->ID > 0) {
    auto second = co_await NeedsSecondFactor(app, account->ID);
    if (!second) co_return AnswerSecondFactorUnavailable(w, account->ID, second.error());
    if (*second) {
      // Signed in, and its failures forgotten, only once the code is right too.
      SetPendingSignIn(app, w, r, *account, **second);
      co_return http::Redirect(w, r, "/logincode", 303);
    }
    co_await CountSuccessfulLogin(app, w, username, client, *account);
    SignIn(app, w, r, *account);
    http::Redirect(w, r, "/account", 303);
  }
}

store::Awaitable<void> logout(const App& app, http::ResponseWriter& w, http::Request& r) {
  auto set = LoadPage(app.pages, "logout.html");
  if (!set) co_return FailPage(w, set.error());
  const std::int32_t id = co_await authenticated_user(app, w, r);
  auto account = co_await app.users.GetAccount(id);
  if (!account) {
    // Nobody is signed in, but a sign-in waiting for its code ends all the same.
    if (r.method == "POST" && PendingSignIn(app, r)) ClearPendingSignIn(app, w, r);
    co_return FailPage(w, account.error());
  }
  const bool active = co_await ActiveOrFalse(app, id);
  if (r.method == "GET") {
    ShowPage(w, *set, {.AuthenticatedUser = id, .Account = *account, .ActiveSubscription = active});
  } else if (r.method == "POST") {
    SignOut(app, w, r);
    http::Redirect(w, r, "/", 303);
  }
}

store::Awaitable<void> register_(const App& app, http::ResponseWriter& w, http::Request& r) {
  auto set = LoadPage(app.pages, "register.html");
  if (!set) co_return FailPage(w, set.error());
  const Visitor visitor = co_await VisitorOrNobody(app, w, r);
  const std::int32_t id = visitor.id;
  const store::Account account = co_await AccountOrZero(app, visitor);
  if (r.method == "GET") co_return ShowPage(w, *set, {.AuthenticatedUser = id, .Account = account});
  if (r.method != "POST") co_return;

  const std::string username = http::FormValue(r, "username");
  const std::string password = http::FormValue(r, "password");
  const std::string firstname = http::FormValue(r, "firstname");
  const std::string lastname = http::FormValue(r, "lastname");
  const std::string email = http::FormValue(r, "email");
  FieldErrors errors = ValidateRegistration(username, password, firstname, lastname, email);
  if (errors.empty()) {
    // An account whose row was written exists and can log in, even when its
    // Stripe customer could not be finished; only a registration that stored
    // nothing is told to the visitor.
    const billing::NewAccount fields{username, password, firstname, lastname, email};
    const auto share = TakeHashingShare(app, w, ClientOf(app.throttling, r));
    if (!share) co_return;
    auto created = co_await app.billing.Register(fields);
    if (created) co_return http::Redirect(w, r, "/login", 303);
    // Logged by the store.
    if (HashingBusy(created.error())) co_return AnswerHashingBusy(w);
    if (created.error().code() == err::Code::kAlreadyExists)
      errors["username"] = "This username is already taken";
    else
      errors["generic"] = "Your account could not be created. Please try again later.";
  }
  ShowPage(w, *set, {.AuthenticatedUser = id, .FormErrors = errors});
}

store::Awaitable<void> changepassword(const App& app, http::ResponseWriter& w, http::Request& r) {
  const std::int32_t id = co_await authenticated_user(app, w, r);
  if (r.method != "POST") co_return http::Redirect(w, r, "/account", 303);
  const std::string current = http::FormValue(r, "current_password");
  const std::string password = http::FormValue(r, "password");
  FieldErrors errors = ValidatePassword(password);
  if (IsBlank(current)) errors["current_password"] = "This field cannot be blank";
  int status = 200;
  if (errors.empty()) {
    // Refused checks are answered before any derivation.
    auto refused = co_await PasswordCheckRefused(app, w, id);
    if (!refused) {
      errors["generic"] = "Your password could not be changed. Please try again later.";
    } else if (*refused) {
      errors["current_password"] = TooManyAttempts(**refused);
      status = 429;
    }
  }
  if (errors.empty()) {
    const auto share = TakeHashingShare(app, w, ClientOf(app.throttling, r));
    if (!share) co_return;
    auto changed = co_await app.users.ChangePassword(id, current, password);
    if (changed || changed.error() == store::ErrInvalidCredentials)
      co_await CountPasswordCheck(app, id, changed.has_value());
    if (changed) {
      // Every other session of the account has ended; this one goes on
      // under the new generation.
      SignIn(app, w, r, {.ID = id, .Generation = *changed});
      SetNotice(app, w, r, kPasswordChanged);
      co_return http::Redirect(w, r, "/account", 303);
    }
    if (HashingBusy(changed.error())) {
      logging::Print(changed.error().text());
      co_return AnswerHashingBusy(w);
    }
    // Other failures are logged by the store.
    if (changed.error() == store::ErrInvalidCredentials)
      errors["current_password"] = "The current password is incorrect";
    else
      errors["generic"] = "Your password could not be changed. Please try again later.";
  }
  TemplateData data;
  data.FormErrors = std::move(errors);
  co_await ShowAccountPage(app, w, id, std::move(data), status);
}

store::Awaitable<void> deleteaccount(const App& app, http::ResponseWriter& w, http::Request& r) {
  const std::int32_t id = co_await authenticated_user(app, w, r);
  if (r.method != "POST") co_return;
  logging::Print("Deleting account with id  " + std::to_string(id));
  // Every failure is logged inside; the visitor is signed out either way.
  (void)co_await app.billing.DeleteAccount(id);
  SignOut(app, w, r);
  http::Redirect(w, r, "/", 303);
}

store::Awaitable<void> logouteverywhere(const App& app, http::ResponseWriter& w, http::Request& r) {
  const std::int32_t id = co_await authenticated_user(app, w, r);
  if (r.method != "POST") co_return http::Redirect(w, r, "/account", 303);
  // Logged by the store; sessions that could not be ended must not look ended.
  if (auto ended = co_await app.users.EndSessions(id); !ended) co_return AnswerDatabaseUnavailable(w);
  SignOut(app, w, r);
  http::Redirect(w, r, "/login", 303);
}

}  // namespace web
