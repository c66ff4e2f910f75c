#include "pg/conninfo.hpp"

#include <libpq-fe.h>

#include <cstdlib>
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

}  // namespace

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
  if (s.Find("connect_timeout") == nullptr && !EnvSet("PGCONNECT_TIMEOUT")) {
    s.keys.emplace_back("connect_timeout");
    s.values.emplace_back("10");
  }
  return s;
}

}  // namespace pg
