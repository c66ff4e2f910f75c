#pragma once
// How every program of the site talks to PostgreSQL, as its environment
// says, so the server and the operator's tools agree.
#include <functional>

#include "error/error.hpp"
#include "pg/async_pool.hpp"

namespace store {

// DATABASE_PREPARED: "on" (or unset) prepares each statement once per
// connection; "off" sends every statement unnamed, for a pooler in
// transaction mode. Anything else is kInvalidArgument.
err::Result<bool> NamedStatementsFromEnvironment();

// What the pools call when the server refuses a statement's name, as it does
// behind a pooler in transaction mode with named statements on: a log line
// that says so and names DATABASE_PREPARED=off, at most once a minute for
// all the pools that share it.
std::function<void()> NamesRefusedWarning();

}  // namespace store
