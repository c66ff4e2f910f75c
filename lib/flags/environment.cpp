/*
 * Reads environment variables, turning an unset one into an empty string.
 */
#include "flags/environment.hpp"

#include <cstdlib>

namespace flags {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace flags
