/*
 * Turns page data into JSON and runs it through a template set to answer a request. A caller gets
 * the set from LoadPage and hands it to ShowPage, which ends in FailPage when the template fails.
 * RenderPage is the step between, for callers that want to handle the error themselves.
 */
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
  // The default time point is the epoch and stands for no date, so it is shown as year 1 and not
  // as 1970.
  if (t == std::chrono::sys_seconds{}) return "0001-01-01 00:00:00 +0000 UTC";  // the zero record
  std::time_t secs = static_cast<std::time_t>(t.time_since_epoch().count());
  std::tm tm{};
  // gmtime_r fills the caller's tm, where gmtime would share one buffer between threads. It
  // converts to UTC, which makes the fixed "+0000 UTC" below true.
  gmtime_r(&secs, &tm);
  // A date with a four-digit year takes 29 characters and the closing null.
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000 UTC", &tm);
  return buf;
}

// Each field is set in place: a nested initializer list would build every
// pair as a two-element array first, several allocations a field.
nlohmann::json AccountJson(const store::Account& a) {
  nlohmann::json j(nlohmann::json::value_t::object);
  j["ID"] = a.ID;
  j["Username"] = a.Username;
  j["Password"] = a.Password;
  j["Color"] = a.Color;
  j["Firstname"] = a.Firstname;
  j["Lastname"] = a.Lastname;
  j["Email"] = a.Email;
  j["Created"] = FormatCreated(a.Created);
  j["StripeID"] = a.StripeID;
  return j;
}

nlohmann::json TwoFactorJson(const TwoFactorPage& t) {
  nlohmann::json j(nlohmann::json::value_t::object);
  j["Available"] = t.Available;
  j["Enabled"] = t.Enabled;
  j["RecoveryCodesLeft"] = t.RecoveryCodesLeft;
  j["UriTail"] = t.UriTail;
  j["Secret"] = t.Secret;
  j["QrPath"] = t.QrPath;
  j["QrSize"] = t.QrSize;
  j["RecoveryCodes"] = t.RecoveryCodes;
  return j;
}

nlohmann::json ToJson(const TemplateData& d) {
  nlohmann::json j(nlohmann::json::value_t::object);
  j["AuthenticatedUser"] = d.AuthenticatedUser;
  // Without errors the key is still set, to null, so a template finds it either way.
  j["FormErrors"] = d.FormErrors ? nlohmann::json(*d.FormErrors) : nlohmann::json(nullptr);
  j["Account"] = AccountJson(d.Account);
  j["Prices"] = nlohmann::json::array();
  j["ClientSecret"] = d.ClientSecret;
  j["StripeJSURL"] = d.StripeJSURL;
  j["PricingTableID"] = d.PricingTableID;
  j["PublishableKey"] = d.PublishableKey;
  j["ActiveSubscription"] = d.ActiveSubscription;
  j["Notice"] = d.Notice;
  j["ResetsAvailable"] = d.ResetsAvailable;
  j["ResetToken"] = d.ResetToken;
  j["TwoFactor"] = TwoFactorJson(d.TwoFactor);
  return j;
}

}  // namespace

err::Result<html::TemplateSet> LoadPage(html::ParseCache& pages, std::string_view page) {
  return pages.ParseFiles({"ui/base.html", "ui/" + std::string(page)});
}

err::Result<void> RenderPage(http::ResponseWriter& w, const html::TemplateSet& set, const TemplateData& data,
                             int status) {
  // The whole page is rendered before the status is written. A failing template thus leaves the
  // response untouched, and ShowPage can still answer 500.
  auto page = set.Execute(ToJson(data));
  if (!page) return err::Fail(page.error());
  w.WriteHeader(status);
  w.Write(*page);
  return err::Ok();
}

void ShowPage(http::ResponseWriter& w, const html::TemplateSet& set, const TemplateData& data, int status) {
  // On failure the status passed in is dropped, as FailPage answers with its own.
  if (auto rendered = RenderPage(w, set, data, status); !rendered) FailPage(w, rendered.error());
}

void ServerError(http::ResponseWriter& w) { http::Error(w, "Internal Server Error", 500); }

// The error's text goes to the log alone; the visitor gets the general 500 message.
void FailPage(http::ResponseWriter& w, const err::Error& e) {
  logging::Print(e.text());
  ServerError(w);
}

}  // namespace web
