#pragma once
// Settings from the process environment.
#include <string>

namespace flags {

// The variable's value; "" when it is unset (an empty value means the same).
std::string Env(const char* name);

}  // namespace flags
