#pragma once
// How every program of the site talks to PostgreSQL, as its environment
// says, so the server and the operator's tools agree.
#include "error/error.hpp"
#include "pg/async_pool.hpp"

namespace store {

// DATABASE_PREPARED: "on" (or unset) prepares each statement once per
// connection; "off" sends every statement unnamed, for a pooler in
// transaction mode. Anything else is kInvalidArgument.
err::Result<bool> NamedStatementsFromEnvironment();

}  // namespace store
