#pragma once
// The password reset mail's tests: a site that mails through a sink on
// loopback, and requests for links that each come from a client address of
// their own.
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "harness/mail_sink.hpp"
#include "harness/world.hpp"

namespace reset_mail_test {

using harness::Env;
using harness::FormEscape;
using harness::MailMessage;
using harness::MailSink;
using harness::Response;
using harness::World;

inline constexpr const char* kSiteUrl = "https://game.example";
inline constexpr const char* kLinkSent = "If this account exists, we sent a link to its e-mail address";

// Settings that point the site at the sink. The site trusts the loopback
// proxy, so each request below may come from a client address of its own:
// the limits per client address (form_limits_test) are not what these tests
// are about.
inline Env MailEnv(const MailSink& sink, Env extra = {}) {
  Env env{{"SMTP_URL", sink.url()},
          {"MAIL_FROM", "Player Hub <noreply@hub.example>"},
          {"SITE_URL", std::string(kSiteUrl) + "/"},
          {"TRUSTED_PROXIES", "127.0.0.1"}};
  for (auto& [k, v] : extra) env[k] = v;
  return env;
}

// "X-Forwarded-For: <an address no other request of the test had>".
inline std::string FromNewClient() {
  static int clients = 0;
  ++clients;
  return "X-Forwarded-For: 10." + std::to_string(clients / 65536 % 256) + "." +
         std::to_string(clients / 256 % 256) + "." + std::to_string(clients % 256);
}

inline Response Forgot(World& w, const std::string& username) {
  return harness::PostForm(w.port(), "/forgot", "username=" + FormEscape(username), {FromNewClient()});
}

inline Response ResetPost(World& w, const std::string& token, const std::string& password) {
  return harness::PostForm(w.port(), "/reset",
                           "token=" + FormEscape(token) + "&password=" + FormEscape(password));
}

// The reset mails among the sink's messages, oldest first: with a mail server
// set, registering also mails a link that confirms the address, which these
// tests leave aside.
inline std::vector<MailMessage> ResetMails(const std::vector<MailMessage>& messages) {
  std::vector<MailMessage> out;
  for (const MailMessage& m : messages)
    if (m.Header("Subject") == "Reset your password") out.push_back(m);
  return out;
}
inline std::vector<MailMessage> ResetMails(const MailSink& sink) { return ResetMails(sink.Messages()); }
// Waits until at least count reset mails are stored; those stored by then.
inline std::vector<MailMessage> WaitForResetMails(
    const MailSink& sink, size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto mails = ResetMails(sink);
    if (mails.size() >= count || std::chrono::steady_clock::now() >= end) return mails;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The token of the one reset link in a message ("" when there is none).
inline std::string TokenOf(const MailMessage& m) {
  static const std::regex link(std::string(kSiteUrl) + "/reset\\?token=([A-Za-z0-9_-]{43})\r\n");
  std::smatch match;
  const std::string body = m.Body();
  return std::regex_search(body, match, link) ? match[1].str() : "";
}

}  // namespace reset_mail_test
