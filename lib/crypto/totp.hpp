#pragma once
// Time-based one-time codes (RFC 6238 over RFC 4226): HMAC-SHA-1 of the
// count of 30-second steps since the Unix epoch, 6 decimal digits, the form
// every authenticator app computes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace crypto {

inline constexpr std::int64_t kTotpPeriodSeconds = 30;
inline constexpr int kTotpDigits = 6;

// The step that unix_seconds falls in.
std::int64_t TotpStep(std::int64_t unix_seconds);

// The code of one step, digits long with leading zeros (at most 9 digits).
std::string TotpCode(std::string_view secret, std::int64_t step, int digits = kTotpDigits);

// The step whose code is code among the current one and one either side (a
// clock off by a step still signs in), if it is later than last_used (a code
// is good once). Every candidate is computed and compared in constant time.
std::optional<std::int64_t> MatchTotp(std::string_view secret, std::string_view code, std::int64_t now_step,
                                      std::int64_t last_used);

}  // namespace crypto
