#include "web/render.hpp"

#include <chrono>
#include <ctime>
#include <string>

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

nlohmann::json AccountJson(const store::Account& a) {
  return {
      {"ID", a.ID},
      {"Username", a.Username},
      {"Password", a.Password},
      {"Color", a.Color},
      {"Firstname", a.Firstname},
      {"Lastname", a.Lastname},
      {"Email", a.Email},
      {"Created", FormatCreated(a.Created)},
      {"StripeID", a.StripeID},
  };
}

nlohmann::json ToJson(const TemplateData& d) {
  nlohmann::json j = {
      {"AuthenticatedUser", d.AuthenticatedUser},
      {"FormErrors", nullptr},
      {"Account", AccountJson(d.Account)},
      {"Prices", nlohmann::json::array()},
      {"ClientSecret", d.ClientSecret},
      {"StripeJSURL", d.StripeJSURL},
      {"PricingTableID", d.PricingTableID},
      {"PublishableKey", d.PublishableKey},
      {"ActiveSubscription", d.ActiveSubscription},
      {"Notice", d.Notice},
      {"ResetsAvailable", d.ResetsAvailable},
      {"ResetToken", d.ResetToken},
      {"TwoFactor",
       {
           {"Available", d.TwoFactor.Available},
           {"Enabled", d.TwoFactor.Enabled},
           {"RecoveryCodesLeft", d.TwoFactor.RecoveryCodesLeft},
           {"UriTail", d.TwoFactor.UriTail},
           {"Secret", d.TwoFactor.Secret},
           {"QrPath", d.TwoFactor.QrPath},
           {"QrSize", d.TwoFactor.QrSize},
           {"RecoveryCodes", d.TwoFactor.RecoveryCodes},
       }},
  };
  if (d.FormErrors) j["FormErrors"] = *d.FormErrors;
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
  w.Write(*page);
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
