/*
 * Checks a password through a chain of gates, in order: the account's limit, the client's hashing
 * share, then the derivation itself. Each gate returns before the next one is reached. On
 * kAnswered the response is already written to w, while the other outcomes leave the page to the
 * caller.
 */
#include "web/limits/password_check.hpp"

#include "http/form.hpp"
#include "log/log.hpp"
#include "web/limits/form_limits.hpp"
#include "web/limits/hashing_share.hpp"
#include "web/pages/database_unavailable.hpp"
#include "web/pages/hashing_busy.hpp"

namespace web {

store::Awaitable<PasswordChecked> CheckCurrentPassword(const Throttling& throttling,
                                                       const store::Usermodel& users, http::ResponseWriter& w,
                                                       http::Request& r, std::int32_t id,
                                                       std::string_view field) {
  using Outcome = PasswordChecked::Outcome;
  auto refused = co_await PasswordCheckRefused(throttling, w, id);
  if (!refused) {
    AnswerDatabaseUnavailable(w);
    co_return PasswordChecked{Outcome::kAnswered};
  }
  if (*refused) co_return PasswordChecked{Outcome::kRefused, **refused};
  // Named so that it lives across the co_await below; a temporary would be gone before the
  // derivation starts.
  const auto share = TakeHashingShare(throttling, w, ClientOf(throttling, r));
  if (!share) co_return PasswordChecked{Outcome::kAnswered};
  auto password = co_await users.VerifyPassword(id, http::FormValue(r, field));
  // Tested before the general error branch, which would otherwise report a full queue as an
  // unreachable database.
  if (!password && HashingBusy(password.error())) {
    logging::Print(password.error().text());
    AnswerHashingBusy(w);
    co_return PasswordChecked{Outcome::kAnswered};
  }
  if (!password && password.error() != store::ErrInvalidCredentials) {
    AnswerDatabaseUnavailable(w);
    co_return PasswordChecked{Outcome::kAnswered};
  }
  // Only a right or a wrong password gets here, so a busy queue or a database failure never counts
  // against the account.
  co_await CountPasswordCheck(throttling, id, password.has_value());
  co_return PasswordChecked{password ? Outcome::kRight : Outcome::kWrong};
}

}  // namespace web
