#pragma once
// The account page, as every handler that ends on it shows it: the account,
// its two-factor state, and what the caller adds (form errors, a notice).
#include <cstdint>

#include "http/response.hpp"
#include "store/awaitable.hpp"
#include "web/app.hpp"
#include "web/pages/render.hpp"

namespace web {

// Fills the account's fields of data and shows account.html with status; a
// failed read answers as the page's failure instead.
store::Awaitable<void> ShowAccountPage(const App& app, http::ResponseWriter& w, std::int32_t id,
                                       TemplateData data, int status = 200);

// The same for an account already read in this request.
store::Awaitable<void> ShowAccountPage(const App& app, http::ResponseWriter& w, store::Account account,
                                       TemplateData data, int status = 200);

}  // namespace web
