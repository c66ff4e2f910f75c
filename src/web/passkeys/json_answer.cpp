/*
 * Writes the passkey routes' JSON answers; the error helpers end in AnswerJson, which sets its
 * headers before it writes the status.
 */
#include "web/passkeys/json_answer.hpp"

namespace web {

void AnswerJson(http::ResponseWriter& w, const nlohmann::json& body, int status) {
  // A length set earlier for another body would not fit this one.
  w.header().Del("Content-Length");
  w.header().Set("Content-Type", "application/json");
  w.header().Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  // Replaced, never thrown on: names and messages come from players' input.
  w.WriteString(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void AnswerJsonError(http::ResponseWriter& w, int status, std::string_view message) {
  AnswerJson(w, {{"error", message}}, status);
}

void AnswerJsonDatabaseUnavailable(http::ResponseWriter& w) {
  // Must come before AnswerJsonError, which writes the header.
  w.header().Set("Retry-After", "5");
  AnswerJsonError(w, 503, "The site cannot reach its accounts just now. Please try again in a few seconds.");
}

}  // namespace web
