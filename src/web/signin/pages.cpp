// The front page, logout and registration, which show the visitor's account
// when one is signed in, and the site's icon.
#include <string>
#include <utility>

#include "http/fileserver.hpp"
#include "http/form.hpp"
#include "http/reply.hpp"
#include "log/log.hpp"
#include "web/limits/hashing_share.hpp"
#include "web/pages/database_unavailable.hpp"
#include "web/pages/hashing_busy.hpp"
#include "web/pages/render.hpp"
#include "web/pages/validation.hpp"
#include "web/signin/signin.hpp"
#include "web/subscription/plan.hpp"

namespace web {

namespace {

// The visitor's account as the cookie's check read it, else as GetAccount
// reads it; the zero account for nobody or a row that cannot be read.
store::Awaitable<store::Account> AccountOrZero(const SignInNeeds& needs, const Visitor& visitor) {
  if (visitor.account) co_return *visitor.account;
  auto account = co_await needs.users.GetAccount(visitor.id);
  if (!account) co_return store::Account{};
  co_return std::move(*account);
}

// The account's plan; a database that cannot tell shows none.
store::Awaitable<PlanView> PlanOrNone(const SignInNeeds& needs, std::int32_t id) {
  auto plan = co_await ReadPlan(needs.subscriptions, id);
  co_return plan ? std::move(*plan) : NoPlan();
}

// The front page and the logout page say whether the account has a plan, and
// what the plan's card says.
html::Value WithPlan(const PageData& data, const PlanView& plan) {
  html::Value j = PageJson(data);
  j["ActiveSubscription"] = plan.Active;
  j["Plan"] = plan.Card;
  return j;
}

}  // namespace

store::Awaitable<void> favicon(const SignInNeeds&, http::ResponseWriter& w, http::Request& r) {
  http::ServeFile(w, r, "favicon.ico");
  co_return;
}

store::Awaitable<void> home(const SignInNeeds& needs, http::ResponseWriter& w, http::Request& r) {
  if (r.path != "/") {
    http::NotFound(w);
    co_return;
  }
  // The plan comes with the gate's statement.
  const Visitor visitor = co_await VisitorOrNobody(needs.visitors, w, r, {.subscriptions = true});
  const std::int32_t id = visitor.id;
  // For a visitor who is not signed in (id 0) this asks the database nothing.
  const store::Account account = co_await AccountOrZero(needs, visitor);
  const PlanView plan = id ? ViewOf(visitor.page->subscriptions, needs.subscriptions.PastDueGrace) : NoPlan();
  auto set = LoadPage(needs.pages, "index.html");
  if (!set) co_return FailPage(w, set.error());
  if (r.method == "GET") {
    ShowPageValue(w, *set, WithPlan({.AuthenticatedUser = id, .Account = account}, plan));
  } else if (r.method == "POST") {
    ShowPage(w, *set, {});
  }
}

store::Awaitable<void> logout(const SignInNeeds& needs, http::ResponseWriter& w, http::Request& r) {
  auto set = LoadPage(needs.pages, "logout.html");
  if (!set) co_return FailPage(w, set.error());
  // A database that cannot tell who the visitor is ends no session.
  auto visitor = co_await CurrentVisitor(needs.visitors, w, r);
  if (!visitor) co_return AnswerDatabaseUnavailable(w);
  const std::int32_t id = visitor->id;
  auto account = co_await needs.users.GetAccount(id);
  if (!account) {
    // Nobody is signed in, but a sign-in waiting for its code ends all the same.
    if (r.method == "POST" && PendingSignIn(needs.second_factor, r))
      ClearPendingSignIn(needs.second_factor, w, r);
    co_return FailPage(w, account.error());
  }
  const PlanView plan = co_await PlanOrNone(needs, id);
  if (r.method == "GET") {
    ShowPageValue(w, *set, WithPlan({.AuthenticatedUser = id, .Account = *account}, plan));
  } else if (r.method == "POST") {
    // The session's row goes first: a copy of the cookie stops working with
    // it. One that could not be deleted must not look ended (logged by the store).
    if (visitor->session)
      if (auto ended = co_await needs.visitors.sessions.End(id, *visitor->session); !ended)
        co_return AnswerDatabaseUnavailable(w);
    SignOut(needs.visitors, w, r);
    http::Redirect(w, r, "/", 303);
  }
}

store::Awaitable<void> register_(const SignInNeeds& needs, http::ResponseWriter& w, http::Request& r) {
  auto set = LoadPage(needs.pages, "register.html");
  if (!set) co_return FailPage(w, set.error());
  const Visitor visitor = co_await VisitorOrNobody(needs.visitors, w, r);
  const std::int32_t id = visitor.id;
  const store::Account account = co_await AccountOrZero(needs, visitor);
  if (r.method == "GET") co_return ShowPage(w, *set, {.AuthenticatedUser = id, .Account = account});
  if (r.method != "POST") co_return;

  const std::string username = http::FormValue(r, "username");
  const std::string password = http::FormValue(r, "password");
  const std::string firstname = http::FormValue(r, "firstname");
  const std::string lastname = http::FormValue(r, "lastname");
  const std::string email = http::FormValue(r, "email");
  FieldErrors errors = ValidateRegistration(username, password, firstname, lastname, email);
  if (errors.empty()) {
    if (const auto refused = co_await RefuseBreached(needs.breach, w, password, errors))
      co_return ShowPage(w, *set, {.AuthenticatedUser = id, .FormErrors = errors}, *refused);
    // An account whose row was written exists and can log in, even when its
    // Stripe customer could not be finished; only a registration that stored
    // nothing is told to the visitor.
    const store::NewAccount fields{.username = username,
                                   .password = password,
                                   .firstname = firstname,
                                   .lastname = lastname,
                                   .email = email};
    const auto share = TakeHashingShare(needs.throttling, w, ClientOf(needs.throttling, r));
    if (!share) co_return;
    auto created = co_await needs.billing.Register(fields);
    if (created) {
      co_await MailRegistrationLink(needs.address_links, *created, username, email);
      co_return http::Redirect(w, r, "/login", 303);
    }
    // Logged by the store.
    if (HashingBusy(created.error())) co_return AnswerHashingBusy(w);
    if (created.error().code() == err::Code::kAlreadyExists)
      errors["username"] = "This username is already taken";
    else
      errors["generic"] = "Your account could not be created. Please try again later.";
  }
  ShowPage(w, *set, {.AuthenticatedUser = id, .FormErrors = errors});
}

}  // namespace web
