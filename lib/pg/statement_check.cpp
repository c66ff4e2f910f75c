/*
 * Looks at the statement text, the parameter count and then each parameter, and returns at the
 * first problem, so a caller gets one error even when several apply.
 */
#include "pg/statement_check.hpp"

#include <string>

namespace pg {

err::Result<void> CheckStatement(std::string_view sql, const Param* params, size_t count) {
  if (sql.find('\0') != std::string_view::npos)
    return err::Fail(err::Code::kInvalidArgument, "pg: statement text contains a NUL byte");
  if (count > kMaxParams)
    return err::Fail(err::Code::kInvalidArgument,
                     "pg: too many parameters (" + std::to_string(count) + ", at most 65535)");
  for (size_t i = 0; i < count; ++i) {
    // SQL numbers parameters from 1, so a NUL in params[0] is reported as $1.
    if (params[i].Text().find('\0') != std::string::npos)
      return err::Fail(err::Code::kInvalidArgument, "pg: parameter $" + std::to_string(i + 1) +
                                                        " contains a NUL byte, which text cannot hold");
  }
  return err::Ok();
}

}  // namespace pg
