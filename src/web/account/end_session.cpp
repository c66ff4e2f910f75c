// "Sign out" beside a session in the account page's list.
#include "http/form.hpp"
#include "http/reply.hpp"
#include "web/account/account.hpp"
#include "web/pages/database_unavailable.hpp"

namespace web {

store::Awaitable<void> endsession(const AccountNeeds& needs, http::ResponseWriter& w, http::Request& r) {
  const std::int32_t id = co_await authenticated_user(needs.visitors, w, r);
  if (r.method != "POST") co_return http::Redirect(w, r, "/account", 303);
  // Only a session of this account ends: any other handle, whoever's it is,
  // is answered as one that names nothing.
  auto ended = co_await needs.visitors.sessions.EndByHandle(id, http::FormValue(r, "session"));
  if (!ended) co_return AnswerDatabaseUnavailable(w);  // logged by the store
  if (!*ended) co_return http::NotFound(w);
  http::Redirect(w, r, "/account", 303);
}

}  // namespace web
