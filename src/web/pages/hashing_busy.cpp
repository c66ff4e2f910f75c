#include "web/pages/hashing_busy.hpp"

#include <string_view>

#include "http/reply.hpp"

namespace web {

namespace {

// Seconds a visitor turned away by a full hashing queue is asked to wait:
// long enough for the queue to drain, short enough to retry by hand.
constexpr std::string_view kHashingRetryAfter = "3";

}  // namespace

bool HashingBusy(const err::Error& e) { return e.code() == err::Code::kResourceExhausted; }

void AnswerHashingBusy(http::ResponseWriter& w) {
  w.header().Set("Retry-After", kHashingRetryAfter);
  http::Error(w, "Too many sign-ins at once. Please try again in a few seconds.", 503);
}

}  // namespace web
