#pragma once
// The answer to a form that needs a password derivation while the hashing
// queue is full: refused at once, nothing checked or stored.
#include "error/error.hpp"
#include "http/response.hpp"

namespace web {

// The error says the hashing queue is full (kResourceExhausted).
bool HashingBusy(const err::Error& e);

// 503 with Retry-After and a one-line plain-text body.
void AnswerHashingBusy(http::ResponseWriter& w);

}  // namespace web
