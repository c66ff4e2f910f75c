#pragma once
// Fixed errors of the PostgreSQL pool, compared by identity, and what can be
// read from the server's own errors.
#include <string>

#include "error/error.hpp"

namespace pg {

// A single-row read matched no row.
inline const err::Error ErrNoRows{"pg: no rows in result set"};

// The SQLSTATE code of an error the server reported ("23505"), else "".
inline std::string SqlState(const err::Error& e) {
  const std::string& t = e.text();
  const std::string marker = " (SQLSTATE ";
  size_t at = t.rfind(marker);
  if (at == std::string::npos || t.empty() || t.back() != ')') return "";
  return t.substr(at + marker.size(), t.size() - 1 - at - marker.size());
}

// A uniqueness rule of the schema refused the statement.
inline bool IsUniqueViolation(const err::Error& e) { return SqlState(e) == "23505"; }

}  // namespace pg
