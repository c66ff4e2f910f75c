#pragma once
// Turns a connection string (URL or key=value form) into the keyword/value
// lists that libpq connects with, adding the defaults this system insists on.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"

namespace pg {

// The time limits every connection gets unless the connection string or the
// PG* environment chooses otherwise; together they keep a database that stops
// answering from holding a request for ever. README lists them beside
// DATABASE_DSN.
struct Defaults {
  static constexpr const char* kConnectTimeout = "5";  // seconds, connect_timeout
  // TCP keepalives on idle connections: first probe after 10 s, then every
  // 5 s, the path declared dead after 3 unanswered probes.
  static constexpr const char* kKeepalives = "1";
  static constexpr const char* kKeepalivesIdle = "10";
  static constexpr const char* kKeepalivesInterval = "5";
  static constexpr const char* kKeepalivesCount = "3";
  // Sent bytes unacknowledged this long (milliseconds) drop the connection.
  static constexpr const char* kTcpUserTimeout = "10000";
  // statement_timeout, set through the options setting; the server cancels
  // a statement that runs longer (SQLSTATE 57014).
  static constexpr std::chrono::milliseconds kStatementTimeout{5000};
};

struct ConnSettings {
  std::vector<std::string> keys;
  std::vector<std::string> values;
  // The statement_timeout the sessions run under, as far as the settings
  // say (0: none). Zero also when the operator's own value cannot be read.
  std::chrono::milliseconds statement_timeout{0};

  // The value set for a keyword, or nullptr.
  const std::string* Find(std::string_view key) const;
};

// Parses the string as libpq does. Settings it leaves out still come from the
// PG* environment at connect time. When neither the string nor PGSSLMODE names
// an sslmode, sslmode=verify-full is added: TLS with the certificate chain and
// host name checked. Likewise the time limits in Defaults: connect_timeout
// (unless PGCONNECT_TIMEOUT is set), the keepalives and tcp_user_timeout
// (unless the string sets them), and "-c statement_timeout=..." added to the
// options (the string's, else PGOPTIONS's) unless they already name one.
// The error (kInvalidArgument) never quotes the string: it may hold a password.
err::Result<ConnSettings> ParseConnString(std::string_view dsn);

// How long opening a connection may take, read as libpq reads connect_timeout
// (the settings', else PGCONNECT_TIMEOUT): whole seconds, at least 2 when
// set, 0 for no limit. libpq itself only applies it to connections it opens
// blocking, so the non-blocking path applies this. A value libpq could not
// read gives the default limit rather than none.
std::chrono::milliseconds ConnectTimeout(const ConnSettings& settings);

// A statement_timeout value as the server reads it ("5000", "5s", "2min"):
// milliseconds, or nullopt when it is not a plain number with a known unit.
std::optional<std::chrono::milliseconds> ParseStatementTimeout(std::string_view value);

}  // namespace pg
