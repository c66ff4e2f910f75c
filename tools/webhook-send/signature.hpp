#pragma once
// The Stripe-Signature header value for a webhook body:
// "t=<unix seconds>,v1=<lower-case hex HMAC-SHA256 of "<t>.<body>" keyed by the secret>".
#include <cstdint>
#include <string>
#include <string_view>

namespace webhooksend {

std::string SignatureHeader(std::string_view secret, int64_t timestamp, std::string_view body);

}  // namespace webhooksend
