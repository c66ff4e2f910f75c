// The current-user lookup and the account pages: home, account, login,
// logout, registration, password change and deletion.
#include <string>
#include <string_view>

#include "http/fileserver.hpp"
#include "http/form.hpp"
#include "http/reply.hpp"
#include "log/log.hpp"
#include "web/current_user.hpp"
#include "web/handlers.hpp"
#include "web/hashing_busy.hpp"
#include "web/notice.hpp"
#include "web/render.hpp"
#include "web/validation.hpp"

namespace {

models::Account AccountOrZero(const App& app, std::int32_t id) {
  return app.users.GetAccount(id).value_or(models::Account{});
}

constexpr std::string_view kPasswordChanged = "Your password was changed.";

}  // namespace

void favicon(const App&, http::ResponseWriter& w, http::Request& r) { http::ServeFile(w, r, "favicon.ico"); }

void home(const App& app, http::ResponseWriter& w, http::Request& r) {
  if (r.path != "/") {
    http::NotFound(w);
    return;
  }
  const std::int32_t id = authenticated_user(app, w, r);
  models::Account account = AccountOrZero(app, id);
  const bool active = app.subscriptions.HasActiveSubscription(id);
  auto set = LoadPage(app.pages, "index.html");
  if (!set) return FailPage(w, set.error());
  if (r.method == "GET") {
    ShowPage(w, *set, {.AuthenticatedUser = id, .Account = account, .ActiveSubscription = active});
  } else if (r.method == "POST") {
    ShowPage(w, *set, {});
  }
}

void account(const App& app, http::ResponseWriter& w, http::Request& r) {
  const std::int32_t id = authenticated_user(app, w, r);
  auto account = app.users.GetAccount(id);
  if (!account) return FailPage(w, account.error());
  auto set = LoadPage(app.pages, "account.html");
  if (!set) return FailPage(w, set.error());
  if (r.method == "GET")
    ShowPage(w, *set, {.AuthenticatedUser = id, .Account = *account, .Notice = TakeNotice(app, w, r)});
}

void login(const App& app, http::ResponseWriter& w, http::Request& r) {
  // A broken login template answers 500 like every other page; the process goes on.
  auto set = LoadPage(app.pages, "login.html");
  if (!set) return FailPage(w, set.error());
  if (r.method == "GET") {
    ShowPage(w, *set, {});
    return;
  }
  if (r.method != "POST") return;

  const std::string password = http::FormValue(r, "password");
  const std::string username = http::FormValue(r, "username");
  FieldErrors errors = ValidateCredentials(username, password);
  if (!errors.empty()) {
    ShowPage(w, *set, {.AuthenticatedUser = authenticated_user(app, w, r), .FormErrors = errors});
    return;
  }
  auto id = app.users.Authenticate(username, password);
  if (!id && HashingBusy(id.error())) {
    logging::Print(id.error().text());
    return AnswerHashingBusy(w);
  }
  if (!id && id.error() == models::ErrInvalidCredentials) {
    errors["generic"] = "Email or Password is incorrect";
    ShowPage(w, *set, {.AuthenticatedUser = authenticated_user(app, w, r), .FormErrors = errors});
    return;
  }
  if (id && *id > 0) {
    SignIn(app, w, r, *id);
    http::Redirect(w, r, "/account", 303);
  }
}

void logout(const App& app, http::ResponseWriter& w, http::Request& r) {
  auto set = LoadPage(app.pages, "logout.html");
  if (!set) return FailPage(w, set.error());
  const std::int32_t id = authenticated_user(app, w, r);
  auto account = app.users.GetAccount(id);
  if (!account) return FailPage(w, account.error());
  const bool active = app.subscriptions.HasActiveSubscription(id);
  if (r.method == "GET") {
    ShowPage(w, *set, {.AuthenticatedUser = id, .Account = *account, .ActiveSubscription = active});
  } else if (r.method == "POST") {
    SignOut(app, w, r);
    http::Redirect(w, r, "/", 303);
  }
}

void register_(const App& app, http::ResponseWriter& w, http::Request& r) {
  auto set = LoadPage(app.pages, "register.html");
  if (!set) return FailPage(w, set.error());
  const std::int32_t id = authenticated_user(app, w, r);
  models::Account account = AccountOrZero(app, id);
  if (r.method == "GET") {
    ShowPage(w, *set, {.AuthenticatedUser = id, .Account = account});
    return;
  }
  if (r.method != "POST") return;

  const std::string username = http::FormValue(r, "username");
  const std::string password = http::FormValue(r, "password");
  const std::string firstname = http::FormValue(r, "firstname");
  const std::string lastname = http::FormValue(r, "lastname");
  const std::string email = http::FormValue(r, "email");
  FieldErrors errors = ValidateCredentials(username, password);
  if (errors.empty()) {
    // An account whose row was written exists and can log in, even when its
    // Stripe customer could not be finished; only a registration that stored
    // nothing is told to the visitor.
    auto created = app.billing.Register({username, password, firstname, lastname, email});
    if (created) {
      http::Redirect(w, r, "/login", 303);
      return;
    }
    // Logged by the store.
    if (HashingBusy(created.error())) return AnswerHashingBusy(w);
    if (created.error().code() == err::Code::kAlreadyExists)
      errors["username"] = "This username is already taken";
    else
      errors["generic"] = "Your account could not be created. Please try again later.";
  }
  ShowPage(w, *set, {.AuthenticatedUser = authenticated_user(app, w, r), .FormErrors = errors});
}

void changepassword(const App& app, http::ResponseWriter& w, http::Request& r) {
  const std::int32_t id = authenticated_user(app, w, r);
  if (r.method != "POST") {
    http::Redirect(w, r, "/account", 303);
    return;
  }
  const std::string current = http::FormValue(r, "current_password");
  const std::string password = http::FormValue(r, "password");
  FieldErrors errors = ValidatePassword(password);
  if (IsBlank(current)) errors["current_password"] = "This field cannot be blank";
  if (errors.empty()) {
    auto changed = app.users.ChangePassword(id, current, password);
    if (changed) {
      SetNotice(app, w, r, kPasswordChanged);
      http::Redirect(w, r, "/account", 303);
      return;
    }
    if (HashingBusy(changed.error())) {
      logging::Print(changed.error().text());
      return AnswerHashingBusy(w);
    }
    // Other failures are logged by the store.
    if (changed.error() == models::ErrInvalidCredentials)
      errors["current_password"] = "The current password is incorrect";
    else
      errors["generic"] = "Your password could not be changed. Please try again later.";
  }
  auto account = app.users.GetAccount(id);
  if (!account) return FailPage(w, account.error());
  auto set = LoadPage(app.pages, "account.html");
  if (!set) return FailPage(w, set.error());
  ShowPage(w, *set, {.AuthenticatedUser = id, .FormErrors = errors, .Account = *account});
}

void deleteaccount(const App& app, http::ResponseWriter& w, http::Request& r) {
  const std::int32_t id = authenticated_user(app, w, r);
  if (r.method != "POST") return;
  logging::Print("Deleting account with id  " + std::to_string(id));
  // Every failure is logged inside; the visitor is signed out either way.
  (void)app.billing.DeleteAccount(id);
  SignOut(app, w, r);
  http::Redirect(w, r, "/", 303);
}
