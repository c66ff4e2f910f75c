#include "web/pages/render.hpp"

#include <chrono>
#include <ctime>
#include <string>
#include <utility>

#include "http/reply.hpp"
#include "log/log.hpp"

namespace web {

namespace {

// As the account page shows it: "2026-12-17 01:07:39 +0000 UTC".
std::string FormatCreated(std::chrono::sys_seconds t) {
  if (t == std::chrono::sys_seconds{}) return "0001-01-01 00:00:00 +0000 UTC";  // the zero record
  std::time_t secs = static_cast<std::time_t>(t.time_since_epoch().count());
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000 UTC", &tm);
  return buf;
}

// Members are set in the order of their names, which is the order a
// template that prints a whole object shows them in.
html::Value AccountJson(const store::Account& a) {
  html::Value j(html::Value::value_t::object);
  j.get_ref<html::Value::object_t&>().reserve(9);
  j["Color"] = a.Color;
  j["Created"] = FormatCreated(a.Created);
  j["Email"] = a.Email;
  j["Firstname"] = a.Firstname;
  j["ID"] = a.ID;
  j["Lastname"] = a.Lastname;
  j["Password"] = a.Password;
  j["StripeID"] = a.StripeID;
  j["Username"] = a.Username;
  return j;
}

html::Value TwoFactorJson(const TwoFactorPage& t) {
  html::Value j(html::Value::value_t::object);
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

html::Value ToJson(const TemplateData& d) {
  html::Value j(html::Value::value_t::object);
  j.get_ref<html::Value::object_t&>().reserve(13);
  j["Account"] = AccountJson(d.Account);
  j["ActiveSubscription"] = d.ActiveSubscription;
  j["AuthenticatedUser"] = d.AuthenticatedUser;
  j["ClientSecret"] = d.ClientSecret;
  j["FormErrors"] = d.FormErrors ? html::Value(*d.FormErrors) : html::Value(nullptr);
  j["Notice"] = d.Notice;
  j["Prices"] = html::Value::array();
  j["PricingTableID"] = d.PricingTableID;
  j["PublishableKey"] = d.PublishableKey;
  j["ResetToken"] = d.ResetToken;
  j["ResetsAvailable"] = d.ResetsAvailable;
  j["StripeJSURL"] = d.StripeJSURL;
  j["TwoFactor"] = TwoFactorJson(d.TwoFactor);
  return j;
}

}  // namespace

err::Result<html::TemplateSet> LoadPage(html::ParseCache& pages, std::string_view page) {
  return pages.ParseFiles({"ui/base.html", "ui/" + std::string(page)});
}

err::Result<void> RenderPage(http::ResponseWriter& w, const html::TemplateSet& set, const TemplateData& data,
                             int status) {
  auto page = set.Execute(ToJson(data));
  if (!page) return err::Fail(page.error());
  w.WriteHeader(status);
  w.WriteString(std::move(*page));
  return err::Ok();
}

void ShowPage(http::ResponseWriter& w, const html::TemplateSet& set, const TemplateData& data, int status) {
  if (auto rendered = RenderPage(w, set, data, status); !rendered) FailPage(w, rendered.error());
}

void ServerError(http::ResponseWriter& w) { http::Error(w, "Internal Server Error", 500); }

void FailPage(http::ResponseWriter& w, const err::Error& e) {
  logging::Print(e.text());
  ServerError(w);
}

}  // namespace web
