#pragma once
// Executes a parsed template set.
#include <string>
#include "html/value.hpp"

#include "error/error.hpp"
#include "html/node.hpp"

namespace html {

// Errors: kInvalidArgument for a limit of kMaxSteps, kMaxOutputBytes or block
// nesting; kInternal when the engine itself failed (memory, the JSON library).
err::Result<std::string> Render(const SetData& set, const Value& data);

}  // namespace html
