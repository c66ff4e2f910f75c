#pragma once
// What the pool refuses before a statement leaves the process: texts that
// the protocol cannot carry.
#include <cstddef>
#include <string_view>

#include "error/error.hpp"
#include "pg/param.hpp"

namespace pg {

// Protocol limit on the number of parameters of one statement.
inline constexpr size_t kMaxParams = 65535;

// kInvalidArgument when the statement text or a parameter holds a NUL byte,
// or there are more than kMaxParams parameters.
err::Result<void> CheckStatement(std::string_view sql, const Param* params, size_t count);

}  // namespace pg
