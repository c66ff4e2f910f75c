#pragma once
// The rows a statement returned, in text format, with typed reads.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.hpp"

struct pg_result;

namespace pg {

// One field of a row as the server sent it.
struct Cell {
  std::string_view column;  // its name, for error texts
  std::string_view text;
  bool null = false;
};

// Typed reads of one field. A NULL into a type that cannot hold it fails with
// "pg: can't scan NULL into <type>"; std::optional<T> reads NULL as empty.
// Every failure is kInternal: the statement and its destinations disagree.
err::Result<void> ScanCell(const Cell& cell, std::int32_t& out);
err::Result<void> ScanCell(const Cell& cell, std::int64_t& out);
err::Result<void> ScanCell(const Cell& cell, bool& out);
err::Result<void> ScanCell(const Cell& cell, std::string& out);
err::Result<void> ScanCell(const Cell& cell, std::chrono::sys_seconds& out);
template <class T>
err::Result<void> ScanCell(const Cell& cell, std::optional<T>& out) {
  if (cell.null) {
    out.reset();
    return {};
  }
  T value{};
  if (auto scanned = ScanCell(cell, value); !scanned) return scanned;
  out = std::move(value);
  return {};
}

class Result {
 public:
  Result() = default;
  explicit Result(pg_result* res);  // takes ownership

  int RowCount() const;
  int ColumnCount() const;
  // Rows touched by INSERT/UPDATE/DELETE (0 for other statements).
  std::int64_t RowsAffected() const;
  Cell At(int row, int column) const;

  // Reads the row's columns, in order, into the destinations; their number
  // must equal the number of columns.
  template <class... T>
  err::Result<void> Scan(int row, T&... out) const {
    if (static_cast<int>(sizeof...(T)) != ColumnCount()) return err::Fail(ColumnCountMismatch(sizeof...(T)));
    return ScanFrom(row, 0, out...);
  }

  // Reads as many of the row's columns as there are destinations, from
  // column first on: for a row that joins the columns of two records.
  template <class... T>
  err::Result<void> ScanFrom(int row, int first, T&... out) const {
    if (row < 0 || row >= RowCount()) return err::Fail(RowOutOfRange());
    if (first < 0 || first + static_cast<int>(sizeof...(T)) > ColumnCount())
      return err::Fail(ColumnCountMismatch(first + sizeof...(T)));
    err::Result<void> scanned;
    int column = first;
    ((scanned ? void(scanned = ScanCell(At(row, column++), out)) : void()), ...);
    return scanned;
  }

 private:
  err::Error RowOutOfRange() const;
  err::Error ColumnCountMismatch(size_t wanted) const;

  std::shared_ptr<pg_result> res_;
};

}  // namespace pg
