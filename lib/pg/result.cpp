/*
 * Reads libpq's text-format results. At picks out one cell, and the ScanCell overloads convert its
 * text to a C++ value or fail with an error naming the column. The overloads here refuse NULL, and
 * a failed scan leaves the destination as it was.
 */
#include "pg/result.hpp"

#include <libpq-fe.h>

#include <charconv>

#include "pg/timestamp.hpp"

namespace pg {
namespace {

err::Error ScanFailure(const Cell& cell, std::string_view what) {
  std::string text = "pg: can't scan ";
  text += what;
  text += " (column \"";
  text += cell.column;
  text += "\")";
  return err::Error(err::Code::kInternal, std::move(text));
}

template <class Int>
err::Result<void> ScanInt(const Cell& cell, Int& out, std::string_view type) {
  if (cell.null) return err::Fail(ScanFailure(cell, "NULL into " + std::string(type)));
  Int v{};
  // Parses into v so that out changes only on success. from_chars accepts no leading white space
  // or plus sign.
  auto [end, ec] = std::from_chars(cell.text.data(), cell.text.data() + cell.text.size(), v);
  if (ec == std::errc::result_out_of_range)
    return err::Fail(ScanFailure(cell, "value into " + std::string(type) + ": out of range"));
  // For "12.5" parsing stops at the point without an error, so only the end check rejects it.
  // 3000000000 into int32 was already caught above as out of range.
  if (ec != std::errc() || end != cell.text.data() + cell.text.size() || cell.text.empty())
    return err::Fail(ScanFailure(cell, "value into " + std::string(type) + ": not an integer"));
  out = v;
  return {};
}

}  // namespace

err::Result<void> ScanCell(const Cell& cell, std::int32_t& out) { return ScanInt(cell, out, "int32"); }
err::Result<void> ScanCell(const Cell& cell, std::int64_t& out) { return ScanInt(cell, out, "int64"); }

err::Result<void> ScanCell(const Cell& cell, bool& out) {
  if (cell.null) return err::Fail(ScanFailure(cell, "NULL into bool"));
  // The server's text format for a boolean is a single letter; "true" fails here.
  if (cell.text == "t") {
    out = true;
  } else if (cell.text == "f") {
    out = false;
  } else {
    return err::Fail(ScanFailure(cell, "value into bool: not t or f"));
  }
  return {};
}

err::Result<void> ScanCell(const Cell& cell, std::string& out) {
  if (cell.null) return err::Fail(ScanFailure(cell, "NULL into string"));
  out.assign(cell.text);
  return {};
}

err::Result<void> ScanCell(const Cell& cell, std::chrono::sys_seconds& out) {
  if (cell.null) return err::Fail(ScanFailure(cell, "NULL into timestamp"));
  auto t = ParseTimestamp(cell.text);
  // Keeps the parser's code and text and adds the column, which the parser is not given.
  if (!t)
    return err::Fail(t.error().code(), t.error().text() + " (column \"" + std::string(cell.column) + "\")");
  out = *t;
  return {};
}

// Takes ownership of res, which PQclear later frees. A null res reads as zero rows and columns.
Result::Result(pg_result* res) : res_(res, PQclear) {}

int Result::RowCount() const { return res_ ? PQntuples(res_.get()) : 0; }
int Result::ColumnCount() const { return res_ ? PQnfields(res_.get()) : 0; }

std::int64_t Result::RowsAffected() const {
  if (!res_) return 0;
  std::string_view n = PQcmdTuples(res_.get());
  std::int64_t v = 0;
  // PQcmdTuples gives an empty string for commands that report no row count; parsing then fails
  // and v stays 0. An UPDATE of 12 rows gives "12" and so 12.
  std::from_chars(n.data(), n.data() + n.size(), v);
  return v;
}

Cell Result::At(int row, int column) const {
  Cell c;
  // A position outside the result reads as NULL instead of reaching libpq, so callers who must
  // tell the two apart have to check the range themselves.
  if (!res_ || row < 0 || row >= RowCount() || column < 0 || column >= ColumnCount()) {
    c.null = true;
    return c;
  }
  c.column = PQfname(res_.get(), column);
  // PQgetvalue returns an empty string for NULL too, so this flag is what separates NULL from
  // empty text.
  c.null = PQgetisnull(res_.get(), row, column) != 0;
  if (!c.null)
    c.text = std::string_view(PQgetvalue(res_.get(), row, column),
                              static_cast<size_t>(PQgetlength(res_.get(), row, column)));
  return c;
}

err::Error Result::RowOutOfRange() const {
  return err::Error(err::Code::kInternal,
                    "pg: row number out of range (result has " + std::to_string(RowCount()) + " rows)");
}

err::Error Result::ColumnCountMismatch(size_t wanted) const {
  return err::Error(err::Code::kInternal, "pg: scan into " + std::to_string(wanted) +
                                              " values, but the result has " + std::to_string(ColumnCount()) +
                                              " columns");
}

}  // namespace pg
