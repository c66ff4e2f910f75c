#pragma once
// SQL over sessions that more than one store sends. A session id reaches the
// database only as the hexadecimal SHA-256 that sessions.id_hash keeps
// (SessionIDHash in sessions.hpp).
#include <optional>
#include <string>
#include <string_view>

#include "store/sessions.hpp"

namespace store {

// A session the gate still counts: used within 30 days and begun within 180
// (of the sessions row named alias).
inline std::string LiveSession(std::string_view alias) {
  const std::string a(alias);
  return a + ".last_used > now() - interval '30 days' AND " + a + ".began > now() - interval '180 days'";
}

// A WITH-list entry that deletes the rows of every session of account (an
// SQL expression) but the one whose id hash is kept (a text expression, NULL
// to keep none): ending every session of an account deletes their rows in
// the statement that raises its generation.
inline std::string DeleteSessionsOf(std::string_view account, std::string_view kept) {
  return "ended_sessions AS (DELETE FROM sessions WHERE account_id = " + std::string(account) +
         " AND id_hash IS DISTINCT FROM decode(" + std::string(kept) + ", 'hex'))";
}

// The hash of a session id as a statement's parameter; NULL for none.
inline std::optional<std::string> SessionHashParam(std::optional<std::string_view> id) {
  if (!id) return std::nullopt;
  return SessionIDHash(*id);
}

}  // namespace store
