#pragma once
// Builds the node tree of one template into a set, tracking the HTML
// context of every point so that each output knows its escaping.
#include <cstdint>
#include <string_view>

#include "error/error.hpp"
#include "html/node.hpp"

namespace html {

// Parses the template set.files[file]. File 0 is the layout; later files may
// only define blocks, each parsed in the context where the layout has it.
// Errors are kInvalidArgument: "template: <file>:<line>: <reason>".
err::Result<void> ParseTemplate(SetData& set, std::uint16_t file, std::string_view source);

}  // namespace html
