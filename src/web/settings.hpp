#pragma once
// What the process is told at start-up: the command line, and every setting
// in its environment, each one row of the table in settings.cpp (name,
// default, how it is read, help). `server -h` prints both.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "billing/stripe_client.hpp"
#include "http/ip_address.hpp"
#include "outbox/mail_settings.hpp"
#include "store/database_settings.hpp"
#include "web/subscription/pricing_table.hpp"

namespace web {

struct Settings {
  // The command line.
  std::string listen;       // -addr, or -prodaddr with -production
  bool production = false;  // TLS at the proxy: cookies over HTTPS only, HSTS

  // The environment.
  store::DatabaseSettings database;     // DATABASE_DSN, DATABASE_PREPARED
  std::string session_key;              // SESSION_HASH_KEY: signs the session cookie
  stripe::ClientOptions stripe;         // STRIPE_SECRET_KEY, STRIPE_API_BASE, STRIPE_TIMEOUT
  std::string webhook_secret;           // STRIPE_WEBHOOK_SECRET
  std::string billing_return_url;       // BILLING_RETURN_URL
  PricingTable pricing_table;           // STRIPE_JS_URL, STRIPE_PRICING_TABLE_ID, STRIPE_PUBLISHABLE_KEY
  std::chrono::days past_due_grace{0};  // PAST_DUE_GRACE_DAYS: a failed payment's plan still counts
  // SMTP_URL, SMTP_TIMEOUT, MAIL_FROM, SITE_URL: nullopt while SMTP_URL is unset (no mail).
  std::optional<outbox::MailSettings> mail;
  std::string site_url;                     // SITE_URL, without a trailing slash
  http::AddressRanges trusted_proxies;      // TRUSTED_PROXIES
  std::string two_factor_key;               // TWO_FACTOR_KEY: "" offers no two-factor sign-in
  std::optional<unsigned> hash_queue;       // PASSWORD_HASH_QUEUE: unset, the hashing slots' own
  size_t max_connections = 10000;           // MAX_CONNECTIONS: public connections open at once
  size_t max_connections_per_client = 256;  // MAX_CONNECTIONS_PER_CLIENT: of one client (an IPv6 /64)
  std::string metrics_addr;                 // METRICS_ADDR: "" serves no metrics
  std::string breach_url;                   // PASSWORD_BREACH_URL: the range API's base; "" checks nothing
  bool breach_fail_closed = false;          // PASSWORD_BREACH_FAIL=closed: no new password while unchecked
  bool passkeys = true;                     // PASSKEYS=off: none offered, whatever SITE_URL says
};

// Parses the command line and the environment (exits with the usage on a
// mistake in the first, with one line naming the setting on a malformed
// value of the second), greets, and ends the process when a setting leaves
// the site unsafe to serve.
Settings ReadSettings(int argc, char** argv);

// The server's settings table, for its help and for checking the docs.
std::string SettingsUsage();

}  // namespace web
