#include "pg/conninfo.hpp"

#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <memory>

namespace pg {
namespace {

// libpq's parse errors may quote parts of the string (a URL with its
// password, say); keep the reason, drop every quoted fragment.
std::string RedactQuoted(std::string_view msg) {
  std::string out;
  bool quoted = false;
  for (char c : msg) {
    if (c == '"') {
      if (!quoted) out += "\"...\"";
      quoted = !quoted;
      continue;
    }
    if (quoted) continue;
    out += (c == '\n' || c == '\t') ? ' ' : c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

bool EnvSet(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

// The value an environment variable gives, or "" when unset.
std::string EnvValue(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Adds key=value unless the string set the key or its environment variable
// (when libpq has one) is set.
void AddDefault(ConnSettings& s, const char* key, const char* value, const char* envvar = nullptr) {
  if (s.Find(key) != nullptr || (envvar != nullptr && EnvSet(envvar))) return;
  s.keys.emplace_back(key);
  s.values.emplace_back(value);
}

// The statement_timeout value named in an options text ("-c statement_timeout=5s"
// or "--statement_timeout=5s"), or nullopt when it names none.
std::optional<std::string_view> StatementTimeoutIn(std::string_view options) {
  constexpr std::string_view kName = "statement_timeout=";
  for (size_t at = options.find(kName); at != std::string_view::npos; at = options.find(kName, at + 1)) {
    if (at > 0 && options[at - 1] != ' ' && options[at - 1] != '-' && options[at - 1] != 'c') continue;
    std::string_view value = options.substr(at + kName.size());
    return value.substr(0, value.find(' '));
  }
  return std::nullopt;
}

// Makes the sessions run under a statement_timeout: the default one, added to
// the options text unless that already names one, whose value is then kept.
void AddStatementTimeout(ConnSettings& s) {
  std::string* options = nullptr;
  for (size_t i = 0; i < s.keys.size(); ++i)
    if (s.keys[i] == "options") options = &s.values[i];
  // Setting "options" here hides PGOPTIONS from libpq, so carry it over.
  std::string text = options ? *options : EnvValue("PGOPTIONS");
  if (auto named = StatementTimeoutIn(text)) {
    s.statement_timeout = ParseStatementTimeout(*named).value_or(std::chrono::milliseconds{0});
    return;
  }
  if (!text.empty()) text += ' ';
  text += "-c statement_timeout=" + std::to_string(Defaults::kStatementTimeout.count());
  s.statement_timeout = Defaults::kStatementTimeout;
  if (options) {
    *options = std::move(text);
  } else {
    s.keys.emplace_back("options");
    s.values.push_back(std::move(text));
  }
}

}  // namespace

std::optional<std::chrono::milliseconds> ParseStatementTimeout(std::string_view value) {
  double number = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (ec != std::errc() || number < 0) return std::nullopt;
  const std::string_view unit = value.substr(static_cast<size_t>(end - value.data()));
  double ms_per_unit = 0;
  if (unit.empty() || unit == "ms")
    ms_per_unit = 1;
  else if (unit == "s")
    ms_per_unit = 1000;
  else if (unit == "min")
    ms_per_unit = 60e3;
  else if (unit == "h")
    ms_per_unit = 3600e3;
  else if (unit == "d")
    ms_per_unit = 86400e3;
  else
    return std::nullopt;
  return std::chrono::milliseconds{static_cast<std::int64_t>(number * ms_per_unit + 0.5)};
}

std::chrono::milliseconds ConnectTimeout(const ConnSettings& settings) {
  const std::string* set = settings.Find("connect_timeout");
  const std::string value = set ? *set : EnvValue("PGCONNECT_TIMEOUT");
  if (value.empty()) return std::chrono::milliseconds{0};
  // As libpq's own reading: strtol, then nothing but white space.
  errno = 0;
  char* end = nullptr;
  long seconds = std::strtol(value.c_str(), &end, 10);
  const bool read = end != value.c_str() && errno == 0;
  while (read && std::isspace(static_cast<unsigned char>(*end))) ++end;
  if (!read || *end != '\0' || seconds > std::numeric_limits<int>::max())
    seconds = std::atol(Defaults::kConnectTimeout);
  if (seconds <= 0) return std::chrono::milliseconds{0};
  // Rounding could otherwise end an attempt almost at once; libpq insists on 2 s.
  return std::chrono::seconds{std::max(seconds, 2L)};
}

const std::string* ConnSettings::Find(std::string_view key) const {
  for (size_t i = 0; i < keys.size(); ++i)
    if (keys[i] == key) return &values[i];
  return nullptr;
}

err::Result<ConnSettings> ParseConnString(std::string_view dsn) {
  if (dsn.find('\0') != std::string_view::npos)
    return err::Fail(err::Code::kInvalidArgument, "pg: invalid connection string: it contains a NUL byte");
  std::string text(dsn);
  char* errmsg = nullptr;
  PQconninfoOption* opts = PQconninfoParse(text.c_str(), &errmsg);
  if (opts == nullptr) {
    std::string reason = errmsg ? RedactQuoted(errmsg) : "out of memory";
    if (errmsg) PQfreemem(errmsg);
    return err::Fail(err::Code::kInvalidArgument, "pg: invalid connection string: " + reason);
  }
  std::unique_ptr<PQconninfoOption, void (*)(PQconninfoOption*)> guard(opts, PQconninfoFree);

  ConnSettings s;
  for (PQconninfoOption* o = opts; o->keyword != nullptr; ++o) {
    if (o->val == nullptr) continue;
    s.keys.emplace_back(o->keyword);
    s.values.emplace_back(o->val);
  }
  if (s.Find("sslmode") == nullptr && !EnvSet("PGSSLMODE")) {
    s.keys.emplace_back("sslmode");
    s.values.emplace_back("verify-full");
  }
  AddDefault(s, "connect_timeout", Defaults::kConnectTimeout, "PGCONNECT_TIMEOUT");
  AddDefault(s, "keepalives", Defaults::kKeepalives);
  AddDefault(s, "keepalives_idle", Defaults::kKeepalivesIdle);
  AddDefault(s, "keepalives_interval", Defaults::kKeepalivesInterval);
  AddDefault(s, "keepalives_count", Defaults::kKeepalivesCount);
  AddDefault(s, "tcp_user_timeout", Defaults::kTcpUserTimeout);
  AddStatementTimeout(s);
  return s;
}

}  // namespace pg
