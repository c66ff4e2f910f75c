#pragma once
// The account's current password on a form of the account page, checked as
// /changepassword checks it: refused beyond the account's limit before any
// derivation, within the client's share of hashing, a wrong one counted and
// a right one clearing the count.
#include <chrono>
#include <cstdint>
#include <string_view>

#include "http/request.hpp"
#include "http/response.hpp"
#include "store/accounts.hpp"
#include "store/awaitable.hpp"
#include "web/limits/throttling.hpp"

namespace web {

struct PasswordChecked {
  // kAnswered: the visitor was answered already (503, or hashing refused).
  enum class Outcome { kRight, kWrong, kRefused, kAnswered } outcome;
  std::chrono::seconds wait{0};  // kRefused; Retry-After is set
};

// Checks the form field's value against the account's password.
store::Awaitable<PasswordChecked> CheckCurrentPassword(const Throttling& throttling,
                                                       const store::Usermodel& users, http::ResponseWriter& w,
                                                       http::Request& r, std::int32_t id,
                                                       std::string_view field);

}  // namespace web
