// The account page's form that edits the names; the Stripe customer's name follows.
#include <string>
#include <string_view>
#include <utility>

#include "http/form.hpp"
#include "http/reply.hpp"
#include "web/account/email.hpp"
#include "web/pages/database_unavailable.hpp"
#include "web/pages/notice.hpp"
#include "web/pages/validation.hpp"

namespace web {

// Stores the names first, then records the event, then updates the billing customer. A failed
// write returns before the other two steps, so neither an event nor a customer update can stand
// for names that were not saved.
store::Awaitable<void> changenames(const EmailNeeds& needs, http::ResponseWriter& w, http::Request& r) {
  const std::int32_t id = co_await authenticated_user(needs.visitors, w, r);
  if (r.method != "POST") co_return http::Redirect(w, r, "/account", 303);
  const std::string firstname = http::FormValue(r, "firstname");
  const std::string lastname = http::FormValue(r, "lastname");
  // Both names are checked before anything is written; on an error the page is shown again with
  // the messages, and the stored names stay as they were.
  if (FieldErrors errors = ValidateNames(firstname, lastname); !errors.empty()) {
    PageData data;
    data.FormErrors = std::move(errors);
    co_return co_await ShowAccountPage(needs.account_page, w, r, std::move(data));
  }
  if (auto changed = co_await needs.users.ChangeNames(id, firstname, lastname); !changed)
    co_return AnswerDatabaseUnavailable(w);
  co_await NoteSecurityEvent(needs.security, r, id, store::SecurityEventKind::kNamesChanged);
  // A failure is logged; billing-sync mends the customer later.
  (void)co_await needs.billing.UpdateCustomer(id);
  // Reached even when the customer update failed, because the names themselves are already saved.
  SetNotice(needs.visitors.cookies, w, r, "Your names were changed.");
  http::Redirect(w, r, "/account", 303);
}

}  // namespace web
