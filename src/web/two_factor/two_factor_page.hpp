#pragma once
// Two-factor sign-in as the account page and the set-up pages show it.
#include <cstdint>
#include <string>
#include <vector>

#include "html/template.hpp"
#include "web/pages/page_data.hpp"

namespace web {

struct TwoFactorPage {
  bool Available = false;  // the site has a TWO_FACTOR_KEY
  bool Enabled = false;
  std::int64_t RecoveryCodesLeft = 0;
  // A secret being set up: its otpauth URI after "otpauth://totp/" (the
  // page writes that part itself: data may only begin http, https and
  // mailto URLs), the secret in groups of four, and the whole URI's QR code
  // as an SVG path over QrSize modules a side.
  std::string UriTail;
  std::string Secret;
  std::string QrPath;
  int QrSize = 0;
  std::vector<std::string> RecoveryCodes;  // shown once, when they are made
};

// The page data with the two-factor state beside it, as "TwoFactor".
html::Value TwoFactorPageJson(const PageData& data, const TwoFactorPage& two_factor);

}  // namespace web
