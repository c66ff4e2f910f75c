#include "web/pages/database_unavailable.hpp"

#include <string_view>

#include "http/reply.hpp"

namespace web {

namespace {

// Seconds before a retry: long enough for a restart or a lock to pass.
constexpr std::string_view kDatabaseRetryAfter = "5";

}  // namespace

void AnswerDatabaseUnavailable(http::ResponseWriter& w) {
  w.header().Set("Retry-After", kDatabaseRetryAfter);
  http::Error(w, "The site cannot reach its accounts just now. Please try again in a few seconds.", 503);
}

}  // namespace web
