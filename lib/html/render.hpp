#pragma once
// Executes a parsed template set.
#include <string>

#include "error/error.hpp"
#include "html/node.hpp"
#include "html/value.hpp"

namespace html {

// Errors: kInvalidArgument for a limit of kMaxSteps, kMaxOutputBytes or block
// nesting; kInternal when the engine itself failed (memory, the JSON library).
err::Result<std::string> Render(const SetData& set, const Value& data);

}  // namespace html
