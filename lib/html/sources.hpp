#pragma once
// Reading template files into (base name, text) pairs, the form Parse takes.
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "error/error.hpp"

namespace html {

using Sources = std::vector<std::pair<std::string, std::string>>;

// Reads every file whole, in order; the first failure ("open <path>: <reason>"
// or "read <path>: <reason>") ends the reading.
std::expected<Sources, err::Error> ReadSources(const std::vector<std::string>& paths);

}  // namespace html
