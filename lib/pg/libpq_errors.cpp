/*
 * Turns libpq's results and messages into coded, one-line errors, and folds a command's several
 * results into one. An error is classified by its SQLSTATE when the result has one; otherwise its
 * text comes from the result, then the connection, then a fixed phrase. No state is kept between
 * calls.
 */
#include "pg/libpq_errors.hpp"

#include <libpq-fe.h>

#include <cstring>

#include "pg/errors.hpp"

namespace pg {

std::string OneLine(std::string_view msg) {
  std::string out;
  for (char c : msg) {
    if (c == '\n' || c == '\t') {
      // A run of breaks gives one space and leading breaks give none: "a\n\tb\n" ends as "a b".
      if (!out.empty() && out.back() != ' ') out += ' ';
      continue;
    }
    out += c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

err::Error ConnError(pg_conn* conn, std::string_view fallback) {
  std::string msg = OneLine(PQerrorMessage(conn));
  return err::Error(err::Code::kUnavailable, "pg: " + (msg.empty() ? std::string(fallback) : msg));
}

err::Error ResultError(const PGresult* res, pg_conn* conn) {
  const char* primary = res ? PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  const char* code = res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
  if (primary != nullptr && code != nullptr) {
    // The untranslated severity keeps the text the same whatever the server's lc_messages; servers
    // before 9.6 don't send it.
    const char* severity = PQresultErrorField(res, PG_DIAG_SEVERITY_NONLOCALIZED);
    std::string text = severity ? severity : "ERROR";
    text += ": ";
    text += primary;
    text += " (SQLSTATE ";
    text += code;
    text += ")";
    return err::Error(CodeForSqlState(code), std::move(text));
  }
  std::string msg = res ? OneLine(PQresultErrorMessage(res)) : "";
  if (!msg.empty()) return err::Error(err::Code::kUnavailable, "pg: " + msg);
  return ConnError(conn, "statement failed");
}

bool Succeeded(const PGresult* res) {
  if (res == nullptr) return false;
  ExecStatusType s = PQresultStatus(res);
  return s == PGRES_TUPLES_OK || s == PGRES_COMMAND_OK || s == PGRES_EMPTY_QUERY;
}

bool HasSqlState(const PGresult* res, std::string_view sqlstate) {
  const char* code = res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
  return code != nullptr && code == sqlstate;
}

bool RefusesNames(const PGresult* res) {
  return HasSqlState(res, "26000") || HasSqlState(res, "42P05") || HasSqlState(res, "08P01");
}

void ResultDeleter::operator()(PGresult* res) const { PQclear(res); }

err::Result<void> KeepResult(ResultPtr& kept, ResultPtr next) {
  const ExecStatusType status = PQresultStatus(next.get());
  if (status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH)
    return err::Fail(err::Code::kInvalidArgument, "pg: COPY statements are not supported");
  // A kept failure is never replaced: success, error A, error B leaves A. next must not be null,
  // as it would count as a failure and empty a successful kept.
  if (!kept || (Succeeded(kept.get()) && !Succeeded(next.get()))) kept = std::move(next);
  return err::Ok();
}

bool EndsSession(const PGresult* notice) {
  const char* severity = PQresultErrorField(notice, PG_DIAG_SEVERITY_NONLOCALIZED);
  // Comparing the translated severity field would miss these words on a non-English server.
  return severity && (std::strcmp(severity, "FATAL") == 0 || std::strcmp(severity, "PANIC") == 0);
}

}  // namespace pg
