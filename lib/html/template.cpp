#include "html/template.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "html/node.hpp"
#include "html/parser.hpp"
#include "html/render.hpp"

namespace html {
namespace {

std::string BaseName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::expected<std::string, err::Error> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(err::Error("open " + path + ": " + std::strerror(errno)));
  std::string text;
  char buf[16384];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    text.append(buf, static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxTemplateBytes)
      return std::unexpected(err::Error("read " + path + ": template is larger than " +
                                        std::to_string(kMaxTemplateBytes) + " bytes"));
  }
  if (in.bad()) return std::unexpected(err::Error("read " + path + ": " + std::strerror(errno)));
  return text;
}

}  // namespace

const std::string& TemplateSet::Name() const { return data_->files.front(); }

std::expected<std::string, err::Error> TemplateSet::Execute(const nlohmann::json& data) const {
  return Render(*data_, data);
}

std::expected<TemplateSet, err::Error> Parse(const std::vector<std::pair<std::string, std::string>>& sources) {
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
  std::vector<std::pair<std::string, std::string>> sources;
  sources.reserve(paths.size());
  for (const auto& path : paths) {
    auto text = ReadFile(path);
    if (!text) return std::unexpected(text.error());
    sources.emplace_back(BaseName(path), std::move(*text));
  }
  return Parse(sources);
}

}  // namespace html
