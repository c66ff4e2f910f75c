#pragma once
// Checks the Stripe-Signature header of a webhook delivery: a timestamp and
// HMAC-SHA256 signatures of "<timestamp>.<body>" under the endpoint's
// signing secret, accepted for five minutes after the timestamp.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"

namespace webhook {

// How old (in seconds) a signed delivery may be and still be accepted.
inline constexpr std::int64_t kTimestampTolerance = 300;

inline const err::Error ErrNoSecret{
    err::Code::kPermissionDenied,
    "no webhook signing secret is configured (STRIPE_WEBHOOK_SECRET is empty), so no delivery can be "
    "verified"};
inline const err::Error ErrNoHeader{err::Code::kPermissionDenied, "webhook has no Stripe-Signature header"};
inline const err::Error ErrInvalidHeader{err::Code::kInvalidArgument,
                                         "webhook has invalid Stripe-Signature header"};
inline const err::Error ErrNoValidSignature{err::Code::kPermissionDenied, "webhook had no valid signature"};
inline const err::Error ErrNotWithinTolerance{err::Code::kPermissionDenied,
                                              "timestamp wasn't within tolerance"};

struct SignatureHeader {
  // Unix seconds of the last "t" piece; none when the header has no "t".
  std::optional<std::int64_t> timestamp;
  // Decoded "v1" signatures in header order.
  std::vector<std::string> signatures;
};

// Parses "t=...,v1=...,...": pieces split at every "," and "=", nothing
// trimmed. Errors: ErrInvalidHeader for a piece that is not exactly
// "key=value" or a "t" that is not a signed 64-bit decimal. "v1" values that
// are not hexadecimal and other keys are skipped.
err::Result<SignatureHeader> ParseSignatureHeader(std::string_view header);

// Verifies a delivery's raw body against its Stripe-Signature header at the
// given time (Unix seconds). Errors, in the order they are tested:
// ErrNoSecret, ErrNoHeader, ErrInvalidHeader, ErrNoValidSignature (no
// candidate), ErrNotWithinTolerance, ErrNoValidSignature (no match).
err::Result<void> VerifySignature(std::string_view payload, std::string_view header, std::string_view secret,
                                  std::int64_t now);

}  // namespace webhook
