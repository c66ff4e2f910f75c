#pragma once
// What the process is told at start-up: the command line, and the settings
// in the environment that start-up itself reads (the mail server's and
// Stripe's are read where they are used).
#include <cstddef>
#include <string>

namespace web {

struct Settings {
  std::string session_key;         // SESSION_HASH_KEY: signs the session cookie
  std::string listen;              // -addr, or -prodaddr with -production
  bool production = false;         // TLS at the proxy: cookies over HTTPS only, HSTS
  std::string database_dsn;        // DATABASE_DSN
  std::string hash_queue;          // PASSWORD_HASH_QUEUE, as given
  std::string trusted_proxies;     // TRUSTED_PROXIES, as given
  std::string billing_return_url;  // BILLING_RETURN_URL
  std::string webhook_secret;      // STRIPE_WEBHOOK_SECRET
  std::string metrics_addr;        // METRICS_ADDR: "" serves no metrics
  std::string two_factor_key;      // TWO_FACTOR_KEY: "" offers no two-factor sign-in
  size_t max_connections = 10000;  // MAX_CONNECTIONS: public connections open at once
  // MAX_CONNECTIONS_PER_CLIENT: of those, one client's (an IPv6 /64 is one)
  size_t max_connections_per_client = 256;
};

// Parses the command line (exits with its usage on a mistake), greets, and
// ends the process when a setting leaves the site unsafe to serve.
Settings ReadSettings(int argc, char** argv);

}  // namespace web
