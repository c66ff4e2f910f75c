/*
 * Maps a SQLSTATE to an error code, testing exact codes before class prefixes.
 */
#include "pg/errors.hpp"

namespace pg {

err::Code CodeForSqlState(std::string_view s) {
  if (s.size() != 5) return err::Code::kInternal;
  // Must stay ahead of the class 23 test, which would turn 23505 into kInvalidArgument.
  if (s == "23505") return err::Code::kAlreadyExists;
  if (s.starts_with("08") || s == "57P01" || s == "57P02" || s == "57P03" || s == "53300" || s == "40001" ||
      s == "40P01")
    return err::Code::kUnavailable;
  if (s == "57014") return err::Code::kDeadlineExceeded;
  if (s.starts_with("23") || s.starts_with("22")) return err::Code::kInvalidArgument;
  return err::Code::kInternal;
}

}  // namespace pg
