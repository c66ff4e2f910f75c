/*
 * Turns (name, text) pairs, or files read from disk, into a TemplateSet that can be rendered.
 * Parse fills one SetData, every name first and then each text in order, and hands it over as a
 * pointer to const, so copies of a TemplateSet share one tree that Execute only reads.
 */
#include "html/template.hpp"

#include "html/node.hpp"
#include "html/parser.hpp"
#include "html/render.hpp"
#include "html/sources.hpp"

namespace html {

// front() needs a non-empty list: only Parse can call the private constructor, and it refuses
// empty sources.
const std::string& TemplateSet::Name() const { return data_->files.front(); }

err::Result<std::string> TemplateSet::Execute(const Value& data) const { return Render(*data_, data); }

err::Result<TemplateSet> Parse(const std::vector<std::pair<std::string, std::string>>& sources) {
  if (sources.empty()) return err::Fail(err::Code::kInvalidArgument, "template: no templates to parse");
  // Also keeps the index within the std::uint16_t cast below: the highest one is 999.
  if (sources.size() > 1000)
    return err::Fail(err::Code::kInvalidArgument, "template: too many templates in one set");
  auto set = std::make_shared<SetData>();
  for (const auto& [name, text] : sources) set->files.push_back(name);
  try {
    for (std::size_t i = 0; i < sources.size(); ++i) {
      // Texts passed straight to Parse have not been through the size check in ReadSources.
      if (sources[i].second.size() > kMaxTemplateBytes)
        return err::Fail(err::Code::kInvalidArgument, "template: " + sources[i].first +
                                                          ": template is larger than " +
                                                          std::to_string(kMaxTemplateBytes) + " bytes");
      if (auto done = ParseTemplate(*set, static_cast<std::uint16_t>(i), sources[i].second); !done)
        return err::Fail(done.error());
    }
  } catch (const std::exception& ex) {  // allocation failure
    return err::Fail(err::Code::kInternal,
                     "template: " + sources[0].first + ": parsing failed: " + ex.what());
  }
  return TemplateSet(std::move(set));
}

err::Result<TemplateSet> ParseFiles(const std::vector<std::string>& paths) {
  auto sources = ReadSources(paths);
  if (!sources) return err::Fail(sources.error());
  return Parse(*sources);
}

}  // namespace html
