#pragma once
// The current password, then (only when it is right) the code, as every form
// that guards an account change with both checks them: a wrong password uses
// up no code. Wrong passwords count against the account's password checks,
// wrong codes against its codes, and a recovery code used is a security
// event. The answer to a refusal is the form's.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "http/request.hpp"
#include "http/response.hpp"
#include "store/accounts.hpp"
#include "store/awaitable.hpp"
#include "web/account/security_notices.hpp"
#include "web/limits/throttling.hpp"
#include "web/two_factor/second_factor.hpp"

namespace web {

struct PasswordAndCodeChecked {
  // kAnswered: the visitor was answered already (503, or hashing refused).
  enum class Outcome {
    kRight,
    kWrongPassword,
    kPasswordRefused,
    kWrongCode,
    kCodeRefused,
    kAnswered
  } outcome;
  std::chrono::seconds wait{0};  // the refusals'; Retry-After is set
};

// What the account page's forms need for the check.
struct PasswordAndCodeNeeds {
  const Throttling& throttling;
  const store::Usermodel& users;
  const SecondFactor& second_factor;
  const SecurityNotices& security;
};

// The form field password_field against the account's password, then code
// (none: no code is asked).
store::Awaitable<PasswordAndCodeChecked> CheckPasswordAndCode(const PasswordAndCodeNeeds& needs,
                                                              http::ResponseWriter& w, http::Request& r,
                                                              std::int32_t id,
                                                              std::string_view password_field,
                                                              std::optional<std::string_view> code);

}  // namespace web
