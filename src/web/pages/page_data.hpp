#pragma once
// What every page template reads: who is signed in, the form's errors, the
// account and a notice. A feature adds its own fields beside these (see
// ShowPageValue); the field names are the templates'.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "html/template.hpp"
#include "store/accounts.hpp"
#include "web/pages/validation.hpp"

namespace web {

struct PageData {
  std::int32_t AuthenticatedUser = 0;
  std::optional<FieldErrors> FormErrors;  // no map at all unless a form was rejected
  store::Account Account;
  std::string Notice;  // a one-line confirmation or answer shown above the form
};

// An instant as pages show it: "2026-12-17 01:07:39 +0000 UTC".
std::string FormatInstant(std::chrono::sys_seconds t);

// The data as the templates read it. The account goes without its password
// hash, which no page shows.
html::Value PageJson(const PageData& data);

}  // namespace web
