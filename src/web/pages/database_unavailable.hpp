#pragma once
// The answer when the database cannot say who the visitor is or whether a
// password is right: come back shortly. Never a sign-out, never "incorrect".
#include "http/response.hpp"

namespace web {

// 503 with Retry-After and a one-line plain-text body.
void AnswerDatabaseUnavailable(http::ResponseWriter& w);

}  // namespace web
