#pragma once
// A session value keeps its type: a 32-bit and a 64-bit integer are different
// values even when they hold the same number.
#include <cstdint>
#include <map>
#include <string>
#include <variant>

namespace session {

using Value = std::variant<int32_t, int64_t, bool, double, std::string>;

using Values = std::map<std::string, Value>;

// One named session: the name is the cookie that carries it.
struct Session {
  std::string name;
  Values values;
};

}  // namespace session
