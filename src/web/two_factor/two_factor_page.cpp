/*
 * Turns the two-factor state into JSON for the templates, under "TwoFactor" beside the ordinary
 * page data, so templates depend on the key names spelled here.
 */
#include "web/two_factor/two_factor_page.hpp"

namespace web {

namespace {

html::Value TwoFactorJson(const TwoFactorPage& t) {
  html::Value j(html::Value::value_t::object);
  // Room for the eight keys set below.
  j.get_ref<html::Value::object_t&>().reserve(8);
  j["Available"] = t.Available;
  j["Enabled"] = t.Enabled;
  j["QrPath"] = t.QrPath;
  j["QrSize"] = t.QrSize;
  j["RecoveryCodes"] = t.RecoveryCodes;
  j["RecoveryCodesLeft"] = t.RecoveryCodesLeft;
  j["Secret"] = t.Secret;
  j["UriTail"] = t.UriTail;
  return j;
}

}  // namespace

html::Value TwoFactorPageJson(const PageData& data, const TwoFactorPage& two_factor) {
  html::Value j = PageJson(data);
  j["TwoFactor"] = TwoFactorJson(two_factor);
  return j;
}

}  // namespace web
