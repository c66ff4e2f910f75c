#include "web/signin/complete_sign_in.hpp"

#include "http/client_address.hpp"
#include "web/signin/login_limits.hpp"

namespace web {

store::Awaitable<err::Result<void>> CompleteSignIn(const Throttling& throttling,
                                                   const SecurityNotices& security, const Visitors& visitors,
                                                   http::ResponseWriter& w, http::Request& r,
                                                   std::string_view username, std::string_view client,
                                                   const store::SignedInAccount& account) {
  auto signed_in =
      co_await SignIn(visitors, w, r, account, http::ClientAddress(r, throttling.trusted_proxies));
  if (!signed_in) co_return signed_in;
  // Counted as a sign-in only once the browser is signed in: a locked
  // account's right password or code is no new browser's sign-in.
  co_await CountSuccessfulLogin(throttling, security, visitors.cookies, w, r, username, client, account);
  co_return err::Ok();
}

}  // namespace web
