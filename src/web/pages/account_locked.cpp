/*
 * Renders the caller's template again with the locked message as its only form error.
 */
#include "web/pages/account_locked.hpp"

#include <string>

#include "web/pages/render.hpp"

namespace web {

void AnswerAccountLocked(http::ResponseWriter& w, const html::TemplateSet& set) {
  ShowPage(w, set, {.FormErrors = FieldErrors{{"generic", std::string(kAccountLocked)}}}, 403);
}

}  // namespace web
