#pragma once
// The signed cookie value: URL-safe base64 (padded) of
//   T "|" B64(P) "|" M
// where T is the time of writing in Unix seconds, P the serialized values and
// M the 32-byte HMAC-SHA256, under the store's key, of name "|" T "|" B64(P).
// The name inside the tag ties a value to the cookie it was written for.
// Values are signed, not encrypted: anyone can read them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "session/value.hpp"

namespace session {

// Longest cookie value written or read.
inline constexpr size_t kMaxCookieValueLength = 4096;

// Every error text of the codec begins with this word.
inline constexpr std::string_view kErrorPrefix = "signedcookie: ";

inline const err::Error ErrValueNotValid{err::Code::kInvalidArgument, "signedcookie: the value is not valid"};
inline const err::Error ErrInvalidTimestamp{err::Code::kInvalidArgument, "signedcookie: invalid timestamp"};
inline const err::Error ErrExpiredTimestamp{err::Code::kInvalidArgument, "signedcookie: expired timestamp"};

// Fails only when the result would be longer than kMaxCookieValueLength
// ("signedcookie: the value is too long: N").
err::Result<std::string> EncodeSignedValue(std::string_view key, std::string_view name, const Values& values,
                                           int64_t now);

// Checks, in this order: length, base64, three fields, tag, timestamp, age
// (only when max_age > 0: older than max_age seconds is expired), values.
err::Result<Values> DecodeSignedValue(std::string_view key, std::string_view name, std::string_view value,
                                      int max_age, int64_t now);

}  // namespace session
