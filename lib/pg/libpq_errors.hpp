#pragma once
// How libpq's reports become results and errors: the answers, codes and
// texts of the pool's connections (pg/errors.hpp lists them).
#include <memory>
#include <string>
#include <string_view>

#include "error/error.hpp"

struct pg_conn;
struct pg_result;

namespace pg {

// libpq's messages end in a newline and may continue on tab-indented lines;
// a log line wants one line.
std::string OneLine(std::string_view msg);

// A connection that could not be opened, or was lost: no SQLSTATE, and
// another connection (or a later try) may succeed. kUnavailable with libpq's
// message, else the fallback.
err::Error ConnError(pg_conn* conn, std::string_view fallback);

// The server's own errors read "ERROR: <message> (SQLSTATE <code>)", their
// code from the SQLSTATE field; errors libpq made up (a lost connection)
// carry its message and are kUnavailable.
err::Error ResultError(const pg_result* res, pg_conn* conn);

// The result of a command that completed (rows or not).
bool Succeeded(const pg_result* res);

// Whether the failed result carries the SQLSTATE.
bool HasSqlState(const pg_result* res, std::string_view sqlstate);
inline constexpr std::string_view kQueryCanceled = "57014";

// The server refused a statement's name: it knows no statement of that name
// (26000), already has one (42P05), or has one with other parameters (08P01,
// at its bind). A session that prepared its own statements never sees these.
bool RefusesNames(const pg_result* res);

// Owns one of libpq's results.
struct ResultDeleter {
  void operator()(pg_result* res) const;
};
using ResultPtr = std::unique_ptr<pg_result, ResultDeleter>;

// Adds one of a command's results to the answer kept so far: the first
// failed result, else the first one. A COPY result fails: the pools speak no
// COPY, and the connection is left mid-protocol, to be dropped.
err::Result<void> KeepResult(ResultPtr& kept, ResultPtr next);

// A notice of FATAL or PANIC severity: the server is ending the session.
bool EndsSession(const pg_result* notice);

}  // namespace pg
