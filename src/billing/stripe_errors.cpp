/*
 * Sorts Stripe's error answers in two separate ways: into the code a caller sees, and by whether
 * the request may be sent again.
 */
#include "billing/stripe_errors.hpp"

namespace stripe {

err::Code CodeOfAnswer(long status, std::string_view error_type) {
  if (status == 409 || status == 429 || status >= 500) return err::Code::kUnavailable;
  if (status == 404) return err::Code::kNotFound;
  if (status == 401 || status == 403) return err::Code::kPermissionDenied;
  // The type counts only for statuses not settled above: rate_limit_error with 400 gives
  // kUnavailable, but with 404 it stays kNotFound.
  if (error_type == "authentication_error") return err::Code::kPermissionDenied;
  if (error_type == "rate_limit_error") return err::Code::kUnavailable;
  if (error_type == "api_error") return err::Code::kInternal;
  return err::Code::kInvalidArgument;  // invalid_request_error, card_error, idempotency_error, ...
}

bool MayRetryAnswer(long status, std::string_view should_retry_header) {
  if (should_retry_header == "false") return false;
  if (should_retry_header == "true") return true;
  return status == 409 || status == 429 || status >= 500;
}

}  // namespace stripe
