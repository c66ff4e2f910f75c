#pragma once
// HTML templates with contextual auto-escaping.
//
// Syntax: {{ a.b.c }} prints a value; {% if %}/{% elif %}/{% else %}/{% endif %},
// {% for x in xs %}/{% else %}/{% endfor %}, {% block name %}/{% endblock %},
// {# comments #}. A set is built from several templates: the first (the
// layout) is the one executed, and a block defined by a later template
// replaces the layout's block of the same name.
//
// Each output is escaped for the place it stands in (element text, attribute,
// URL, script, style), decided when the template is parsed.
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "error/error.hpp"
#include "html/value.hpp"

namespace html {

struct SetData;

inline constexpr std::size_t kMaxTemplateBytes = 4 << 20;
inline constexpr int kMaxNesting = 64;  // if/for/block inside each other
inline constexpr std::size_t kMaxOutputBytes = 16 << 20;
inline constexpr std::size_t kMaxSteps = 1'000'000;  // nodes and loop rounds of one execution

class TemplateSet {
 public:
  // The name of the layout: its file's base name.
  const std::string& Name() const;

  // Renders the layout with data into a new buffer.
  err::Result<std::string> Execute(const Value& data) const;

 private:
  friend err::Result<TemplateSet> Parse(const std::vector<std::pair<std::string, std::string>>& sources);
  explicit TemplateSet(std::shared_ptr<const SetData> data) : data_(std::move(data)) {}
  std::shared_ptr<const SetData> data_;
};

// Parses (name, text) pairs, the layout first.
err::Result<TemplateSet> Parse(const std::vector<std::pair<std::string, std::string>>& sources);

// Reads and parses the files, the layout first; each template is named by
// its file's base name.
err::Result<TemplateSet> ParseFiles(const std::vector<std::string>& paths);

}  // namespace html
