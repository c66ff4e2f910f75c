/*
 * Reads one environment switch strictly: besides empty, exactly "on" and "off" pass, so "ON" or
 * "1" is an error.
 */
#include "store/database_settings.hpp"

#include <string>

#include "flags/environment.hpp"

namespace store {

err::Result<bool> NamedStatementsFromEnvironment() {
  const std::string value = flags::Env("DATABASE_PREPARED");
  if (value.empty() || value == "on") return true;
  if (value == "off") return false;
  return err::Fail(err::Code::kInvalidArgument, "DATABASE_PREPARED must be on or off");
}

}  // namespace store
