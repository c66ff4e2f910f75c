#pragma once
// Page rendering: the layout ui/base.html and one page file, read afresh for
// every request, executed with the page data.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "html/parse_cache.hpp"
#include "html/template.hpp"
#include "http/response.hpp"
#include "store/accounts.hpp"
#include "web/pages/validation.hpp"

namespace web {

// Two-factor sign-in as the pages show it.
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

// The one record every page template receives; fields left alone stay zero.
// The templates also read Prices, which is no field here: ToJson always hands
// them an empty list.
struct TemplateData {
  std::int32_t AuthenticatedUser = 0;
  std::optional<FieldErrors> FormErrors;  // no map at all unless a form was rejected
  store::Account Account;
  std::string ClientSecret;  // the Stripe customer session's secret, on the billing page
  // The pricing table on the billing page: its script, its id ("" shows no
  // plans) and the publishable key it is shown with.
  std::string StripeJSURL;
  std::string PricingTableID;
  std::string PublishableKey;
  bool ActiveSubscription = false;
  std::string Notice;            // a one-line confirmation or answer shown above the form
  bool ResetsAvailable = false;  // the site can send reset links (SMTP_URL is set)
  std::string ResetToken;        // the token of an open reset link; empty when the link is closed
  TwoFactorPage TwoFactor;       // two-factor sign-in, on the account page and its own pages
};

// Reads ui/base.html and ui/<page>, and parses them unless the cache holds a
// parse of the same bytes.
err::Result<html::TemplateSet> LoadPage(html::ParseCache& pages, std::string_view page);

// Executes the set with the data and writes the page (status 200 unless
// given, content type left to the server). On failure nothing is written and
// the error returned.
err::Result<void> RenderPage(http::ResponseWriter& w, const html::TemplateSet& set, const TemplateData& data,
                             int status = 200);

// Renders the page; a failed execution is logged and answered with the 500.
void ShowPage(http::ResponseWriter& w, const html::TemplateSet& set, const TemplateData& data,
              int status = 200);

// The plain-text 500 "Internal Server Error".
void ServerError(http::ResponseWriter& w);
// Logs the error's text, then answers ServerError.
void FailPage(http::ResponseWriter& w, const err::Error& e);

}  // namespace web
