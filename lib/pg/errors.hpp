#pragma once
// Fixed errors of the PostgreSQL pool, compared by identity, and the codes of
// the server's own errors.
//
// Every error of the pool carries a code decided where it was made:
//   - an error the server reported: CodeForSqlState of its PG_DIAG_SQLSTATE,
//     read from the result with PQresultErrorField; the text is
//     "<SEVERITY>: <primary message> (SQLSTATE <code>)", so the SQLSTATE
//     stays readable in the log;
//   - a connection that cannot be opened, or is lost, with no SQLSTATE:
//     kUnavailable, the text "pg: <libpq's message>";
//   - a statement or connection string the pool refuses before sending it:
//     kInvalidArgument;
//   - a value that cannot be scanned into its destination: kInternal.
#include <string_view>

#include "error/error.hpp"

namespace pg {

// A single-row read matched no row.
inline const err::Error ErrNoRows{err::Code::kNotFound, "pg: no rows in result set"};

// A statement given up because whoever asked for it has gone (its
// cancel::Signal was raised): cancelled on the server, or its answer dropped.
inline const err::Error ErrCancelled{err::Code::kCancelled,
                                     "pg: statement given up: whoever asked for it has gone"};

// The code for a SQLSTATE ("23505"):
//   23505 unique_violation                                   kAlreadyExists
//   class 08 (connection exception), 57P01 admin_shutdown,
//   57P02 crash_shutdown, 57P03 cannot_connect_now,
//   53300 too_many_connections, 40001 serialization_failure,
//   40P01 deadlock_detected                                  kUnavailable
//   57014 query_canceled (statement_timeout)                 kDeadlineExceeded
//   any other class 23 (integrity) or class 22 (data)        kInvalidArgument
//   anything else, including a malformed code                kInternal
err::Code CodeForSqlState(std::string_view sqlstate);

}  // namespace pg
