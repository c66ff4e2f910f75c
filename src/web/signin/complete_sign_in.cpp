#include "web/signin/complete_sign_in.hpp"

#include "http/client_address.hpp"
#include "web/signin/login_limits.hpp"

namespace web {

store::Awaitable<err::Result<void>> CompleteSignIn(const Throttling& throttling,
                                                   const SecurityNotices& security, const Visitors& visitors,
                                                   http::ResponseWriter& w, http::Request& r,
                                                   std::string_view username, std::string_view client,
                                                   const store::SignedInAccount& account) {
  co_await CountSuccessfulLogin(throttling, security, visitors.cookies, w, r, username, client, account);
  auto signed_in =
      co_await SignIn(visitors, w, r, account, http::ClientAddress(r, throttling.trusted_proxies));
  co_return signed_in;
}

}  // namespace web
