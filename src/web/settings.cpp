#include "web/settings.hpp"

#include <cstdint>
#include <vector>

#include "flags/environment.hpp"
#include "flags/flags.hpp"
#include "log/log.hpp"
#include "text/number.hpp"

namespace web {
namespace {

constexpr std::int64_t kMostConnections = 1'000'000;

// A count of connections (MAX_CONNECTIONS, MAX_CONNECTIONS_PER_CLIENT), or
// the default when unset; anything else stops the start.
size_t ConnectionCount(const char* name, size_t fallback) {
  const std::string given = flags::Env(name);
  if (given.empty()) return fallback;
  const auto n = text::ParseInt64(given);
  if (!n || *n < 1 || *n > kMostConnections)
    logging::Fatal(std::string(name) + " must be a whole number from 1 to " +
                   std::to_string(kMostConnections) + ", not \"" + given + "\"");
  return static_cast<size_t>(*n);
}

}  // namespace

Settings ReadSettings(int argc, char** argv) {
  using flags::Env;
  Settings settings{
      .session_key = Env("SESSION_HASH_KEY"),
      .database_dsn = Env("DATABASE_DSN"),
      .hash_queue = Env("PASSWORD_HASH_QUEUE"),
      .trusted_proxies = Env("TRUSTED_PROXIES"),
      .billing_return_url = Env("BILLING_RETURN_URL"),
      .webhook_secret = Env("STRIPE_WEBHOOK_SECRET"),
      .metrics_addr = Env("METRICS_ADDR"),
      .two_factor_key = Env("TWO_FACTOR_KEY"),
  };
  flags::FlagSet command_line(argc > 0 ? argv[0] : "server");
  std::string& addr = command_line.String("addr", "127.0.0.1:8080", "HTTP network addr");
  std::string& prodaddr = command_line.String("prodaddr", "127.0.0.1:4000", "HTTP network addr");
  bool& production = command_line.Bool("production", false, "Whether to use production port and TLS");
  command_line.ParseOrExit(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  settings.production = production;
  settings.listen = production ? prodaddr : addr;

  logging::Print("Hello, Sailor!");
  // With an empty key anyone could sign a session cookie for any account.
  if (settings.session_key.empty())
    logging::Fatal("SESSION_HASH_KEY is empty: refusing to start without a cookie-signing key");
  settings.max_connections = ConnectionCount("MAX_CONNECTIONS", settings.max_connections);
  settings.max_connections_per_client =
      ConnectionCount("MAX_CONNECTIONS_PER_CLIENT", settings.max_connections_per_client);
  return settings;
}

}  // namespace web
