#pragma once
// The answer to a sign-in of an account an operator locked, by whatever way
// in: the form's page again, 403, with the one message. Nothing is derived
// or counted first.
#include <string_view>

#include "html/template.hpp"
#include "http/response.hpp"

namespace web {

inline constexpr std::string_view kAccountLocked = "This account is locked. Contact support.";

// The page (login, or the code step's) with kAccountLocked under "generic", 403.
void AnswerAccountLocked(http::ResponseWriter& w, const html::TemplateSet& set);

}  // namespace web
