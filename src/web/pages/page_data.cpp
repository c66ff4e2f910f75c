#include "web/pages/page_data.hpp"

#include <chrono>
#include <ctime>

namespace web {

std::string FormatInstant(std::chrono::sys_seconds t) {
  if (t == std::chrono::sys_seconds{}) return "0001-01-01 00:00:00 +0000 UTC";  // the zero record
  std::time_t secs = static_cast<std::time_t>(t.time_since_epoch().count());
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000 UTC", &tm);
  return buf;
}

namespace {

// Members are set in the order of their names, which is the order a
// template that prints a whole object shows them in.
html::Value AccountJson(const store::Account& a) {
  html::Value j(html::Value::value_t::object);
  j.get_ref<html::Value::object_t&>().reserve(8);
  j["Color"] = a.Color;
  j["Created"] = FormatInstant(a.Created);
  j["Email"] = a.Email;
  j["Firstname"] = a.Firstname;
  j["ID"] = a.ID;
  j["Lastname"] = a.Lastname;
  j["StripeID"] = a.StripeID;
  j["Username"] = a.Username;
  return j;
}

}  // namespace

html::Value PageJson(const PageData& d) {
  html::Value j(html::Value::value_t::object);
  j["Account"] = AccountJson(d.Account);
  j["AuthenticatedUser"] = d.AuthenticatedUser;
  j["FormErrors"] = d.FormErrors ? html::Value(*d.FormErrors) : html::Value(nullptr);
  j["Notice"] = d.Notice;
  return j;
}

}  // namespace web
