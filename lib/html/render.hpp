#pragma once
// Executes a parsed template set.
#include <expected>
#include <nlohmann/json.hpp>
#include <string>

#include "error/error.hpp"
#include "html/node.hpp"

namespace html {

std::expected<std::string, err::Error> Render(const SetData& set, const nlohmann::json& data);

}  // namespace html
