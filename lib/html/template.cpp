#include "html/template.hpp"

#include "html/node.hpp"
#include "html/parser.hpp"
#include "html/render.hpp"
#include "html/sources.hpp"

namespace html {

const std::string& TemplateSet::Name() const { return data_->files.front(); }

std::expected<std::string, err::Error> TemplateSet::Execute(const nlohmann::json& data) const {
  return Render(*data_, data);
}

std::expected<TemplateSet, err::Error> Parse(
    const std::vector<std::pair<std::string, std::string>>& sources) {
  if (sources.empty()) return std::unexpected(err::Error("template: no templates to parse"));
  if (sources.size() > 1000) return std::unexpected(err::Error("template: too many templates in one set"));
  auto set = std::make_shared<SetData>();
  for (const auto& [name, text] : sources) set->files.push_back(name);
  try {
    for (std::size_t i = 0; i < sources.size(); ++i) {
      if (sources[i].second.size() > kMaxTemplateBytes)
        return std::unexpected(err::Error("template: " + sources[i].first + ": template is larger than " +
                                          std::to_string(kMaxTemplateBytes) + " bytes"));
      if (auto done = ParseTemplate(*set, static_cast<std::uint16_t>(i), sources[i].second); !done)
        return std::unexpected(done.error());
    }
  } catch (const std::exception& ex) {  // allocation failure
    return std::unexpected(err::Error("template: " + sources[0].first + ": parsing failed: " + ex.what()));
  }
  return TemplateSet(std::move(set));
}

std::expected<TemplateSet, err::Error> ParseFiles(const std::vector<std::string>& paths) {
  auto sources = ReadSources(paths);
  if (!sources) return std::unexpected(sources.error());
  return Parse(*sources);
}

}  // namespace html
