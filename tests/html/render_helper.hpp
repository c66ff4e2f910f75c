#pragma once
// Parses one layout (and optional page templates) and renders it, giving the
// output or "error: <text>" so that tables can hold both.
#include <string>
#include <utility>
#include <vector>

#include "html/template.hpp"

namespace html::testing {

inline std::string RenderSet(const std::vector<std::pair<std::string, std::string>>& sources,
                             const nlohmann::json& data) {
  auto set = Parse(sources);
  if (!set) return "error: " + set.error().text();
  auto out = set->Execute(data);
  if (!out) return "error: " + out.error().text();
  return *out;
}

inline std::string Render(const std::string& layout, const nlohmann::json& data = nlohmann::json::object()) {
  return RenderSet({{"base.html", layout}}, data);
}

}  // namespace html::testing
