// The current-user lookup and the account pages: home, account, login,
// logout, registration and deletion.
#include "handlers.hpp"

#include <string>

#include "http/fileserver.hpp"
#include "http/form.hpp"
#include "http/reply.hpp"
#include "log/log.hpp"
#include "pg/errors.hpp"
#include "render.hpp"
#include "validation.hpp"

namespace {

// The session that carries the signed-in account, and its entry.
constexpr const char* kSessionName = "id";
constexpr const char* kAccountKey = "id";

// The signed-out value: 0 as a 64-bit integer (only a 32-bit id counts).
void SignOut(const App& app, http::ResponseWriter& w, http::Request& r) {
  session::Session& s = app.store.Get(r, kSessionName).session;
  s.values[kAccountKey] = std::int64_t{0};
  (void)app.store.Save(w, s);  // fails only for an oversized value; this one is tiny
}

models::Account AccountOrZero(const App& app, std::int32_t id) {
  return app.users.GetAccount(id).value_or(models::Account{});
}

// Renders; a failed execution is logged and answered with the 500.
void Render(http::ResponseWriter& w, const html::TemplateSet& set, const TemplateData& data) {
  if (err::Error e = RenderPage(w, set, data)) FailPage(w, e);
}

}  // namespace

std::int32_t authenticated_user(const App& app, http::ResponseWriter& w, http::Request& r) {
  auto loaded = app.store.Get(r, kSessionName);
  if (loaded.error) {
    logging::Print(loaded.error->text());
    return 0;
  }
  auto it = loaded.session.values.find(kAccountKey);
  if (it == loaded.session.values.end()) return 0;
  const std::int32_t* id = std::get_if<std::int32_t>(&it->second);
  if (!id) return 0;
  if (app.users.ExistsAccount(*id)) return *id;
  it->second = std::int64_t{0};
  (void)app.store.Save(w, loaded.session);  // as before: a cookie that cannot be written is not written
  return 0;
}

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
    Render(w, *set, {.AuthenticatedUser = id, .Account = account, .ActiveSubscription = active});
  } else if (r.method == "POST") {
    Render(w, *set, {});
  }
}

void account(const App& app, http::ResponseWriter& w, http::Request& r) {
  const std::int32_t id = authenticated_user(app, w, r);
  auto account = app.users.GetAccount(id);
  if (!account) return FailPage(w, account.error());
  auto set = LoadPage(app.pages, "account.html");
  if (!set) return FailPage(w, set.error());
  if (r.method == "GET") Render(w, *set, {.AuthenticatedUser = id, .Account = *account});
}

void login(const App& app, http::ResponseWriter& w, http::Request& r) {
  // A broken login template answers 500 like every other page; the process goes on.
  auto set = LoadPage(app.pages, "login.html");
  if (!set) return FailPage(w, set.error());
  if (r.method == "GET") {
    Render(w, *set, {});
    return;
  }
  if (r.method != "POST") return;

  session::Session& session = app.store.Get(r, kSessionName).session;
  const std::string password = http::FormValue(r, "password");
  const std::string username = http::FormValue(r, "username");
  FieldErrors errors = ValidateCredentials(username, password);
  if (!errors.empty()) {
    Render(w, *set, {.AuthenticatedUser = authenticated_user(app, w, r), .FormErrors = errors});
    return;
  }
  auto id = app.users.Authenticate(username, password);
  if (!id && id.error() == models::ErrInvalidCredentials) {
    errors["generic"] = "Email or Password is incorrect";
    Render(w, *set, {.AuthenticatedUser = authenticated_user(app, w, r), .FormErrors = errors});
    return;
  }
  if (id && *id > 0) {
    session.values[kAccountKey] = *id;
    (void)app.store.Save(w, session);  // as before: a cookie that cannot be written is not written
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
    Render(w, *set, {.AuthenticatedUser = id, .Account = *account, .ActiveSubscription = active});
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
    Render(w, *set, {.AuthenticatedUser = id, .Account = account});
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
    std::int32_t stored = 0;
    auto created = app.users.Insert(username, password, firstname, lastname, email, &stored);
    // An account whose row was written exists and can log in, even when its
    // Stripe customer could not be finished; only a registration that stored
    // nothing is told to the visitor.
    if (created || stored > 0) {
      http::Redirect(w, r, "/login", 303);
      return;
    }
    if (created.error().code() == err::Code::kAlreadyExists)
      errors["username"] = "This username is already taken";
    else
      errors["generic"] = "Your account could not be created. Please try again later.";
  }
  Render(w, *set, {.AuthenticatedUser = authenticated_user(app, w, r), .FormErrors = errors});
}

void deleteaccount(const App& app, http::ResponseWriter& w, http::Request& r) {
  const std::int32_t id = authenticated_user(app, w, r);
  if (r.method != "POST") return;
  logging::Print("Deleting account with id  " + std::to_string(id));
  app.users.Delete(id);
  auto loaded = app.store.Get(r, kSessionName);
  if (loaded.error) return FailPage(w, *loaded.error);
  SignOut(app, w, r);
  http::Redirect(w, r, "/", 303);
}
