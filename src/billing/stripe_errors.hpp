#pragma once
// How a Stripe answer with an error status becomes an error code, and whether
// a failed call may be tried again.
#include <string_view>

#include "error/error.hpp"

namespace stripe {

// The code of an answer with status 400 or above; error_type is the "type"
// of Stripe's error object ("" when it sent none).
err::Code CodeOfAnswer(long status, std::string_view error_type);

// Whether an answer with status 400 or above may be sent again: Stripe's
// Stripe-Should-Retry header ("true"/"false") decides when present,
// otherwise 409, 429 and 5xx may.
bool MayRetryAnswer(long status, std::string_view should_retry_header);

}  // namespace stripe
