#pragma once
// Fixed errors of the PostgreSQL pool, compared by identity.
#include "error/error.hpp"

namespace pg {

// A single-row read matched no row.
inline const err::Error ErrNoRows{"pg: no rows in result set"};

}  // namespace pg
