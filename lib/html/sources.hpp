#pragma once
// Reading template files into (base name, text) pairs, the form Parse takes.
#include <string>
#include <utility>
#include <vector>

#include "error/error.hpp"

namespace html {

using Sources = std::vector<std::pair<std::string, std::string>>;

// Reads every file whole, in order; the first failure ("open <path>: <reason>"
// or "read <path>: <reason>") ends the reading. Its code comes from errno:
// ENOENT is kNotFound, EACCES kPermissionDenied, else kInternal; a file over
// kMaxTemplateBytes is kInvalidArgument.
err::Result<Sources> ReadSources(const std::vector<std::string>& paths);

}  // namespace html
