#pragma once
// The passkey routes' answers, read by the pages' script: a JSON object, and
// for a refusal {"error": "<one line for the player>"} with its status.
#include <nlohmann/json.hpp>

#include <string_view>

#include "http/response.hpp"

namespace web {

void AnswerJson(http::ResponseWriter& w, const nlohmann::json& body, int status = 200);
void AnswerJsonError(http::ResponseWriter& w, int status, std::string_view message);
// 503 with Retry-After, as the pages answer it.
void AnswerJsonDatabaseUnavailable(http::ResponseWriter& w);

}  // namespace web
