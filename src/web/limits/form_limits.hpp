#pragma once
// The limits of the account forms that check a password or send mail: wrong
// current passwords per account on the password change form, and reset link
// requests per client address. Each refusal is counted and logged here; the
// handler answers 429 with its page.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "error/error.hpp"
#include "http/response.hpp"
#include "store/awaitable.hpp"
#include "web/limits/throttling.hpp"

namespace web {

// The wait (Retry-After set) when the account's current password may not be
// checked now; nullopt when it may. A database failure is logged and returned.
store::Awaitable<err::Result<std::optional<std::chrono::seconds>>> PasswordCheckRefused(
    const Throttling& throttling, http::ResponseWriter& w, std::int32_t account);
// A wrong current password counts against the account; a right one clears its count.
store::Awaitable<void> CountPasswordCheck(const Throttling& throttling, std::int32_t account, bool right);

// Counts a reset link request from the client; when the client is over its
// limit, nothing is counted and the wait is returned (Retry-After set). A
// database failure lets the request through (logged by the store): without
// the database no link is sent anyway.
store::Awaitable<std::optional<std::chrono::seconds>> ResetRequestRefused(const Throttling& throttling,
                                                                          http::ResponseWriter& w,
                                                                          std::string_view client);

// The forgot page's answer to a refused request, the same for every name.
std::string TooManyResetRequests(std::chrono::seconds wait);

}  // namespace web
