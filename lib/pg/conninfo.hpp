#pragma once
// Turns a connection string (URL or key=value form) into the keyword/value
// lists that libpq connects with, adding the defaults this system insists on.
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"

namespace pg {

struct ConnSettings {
  std::vector<std::string> keys;
  std::vector<std::string> values;

  // The value set for a keyword, or nullptr.
  const std::string* Find(std::string_view key) const;
};

// Parses the string as libpq does. Settings it leaves out still come from the
// PG* environment at connect time. When neither the string nor PGSSLMODE names
// an sslmode, sslmode=verify-full is added: TLS with the certificate chain and
// host name checked. Likewise connect_timeout=10 (unless PGCONNECT_TIMEOUT is
// set) so a silent host cannot hang a request forever.
// The error (kInvalidArgument) never quotes the string: it may hold a password.
err::Result<ConnSettings> ParseConnString(std::string_view dsn);

}  // namespace pg
