#include "html/parse_cache.hpp"

#include <algorithm>
#include <utility>

#include "html/sources.hpp"

namespace html {
namespace {

bool SameBytes(const std::vector<std::string>& texts, const Sources& sources) {
  return std::ranges::equal(texts, sources,
                            [](const std::string& a, const auto& b) { return a == b.second; });
}

}  // namespace

std::shared_ptr<const ParseCache::Parsed> ParseCache::Find(const std::vector<std::string>& paths) {
  std::lock_guard lock(mu_);
  auto it = slots_.find(paths);
  if (it == slots_.end()) return nullptr;
  it->second.last_used = ++clock_;
  return it->second.parsed;
}

void ParseCache::Keep(const std::vector<std::string>& paths, std::shared_ptr<const Parsed> parsed) {
  std::lock_guard lock(mu_);
  if (slots_.size() >= kMaxEntries && !slots_.contains(paths)) {
    auto oldest = std::ranges::min_element(slots_, {}, [](const auto& kv) { return kv.second.last_used; });
    slots_.erase(oldest);
  }
  slots_.insert_or_assign(paths, Slot{std::move(parsed), ++clock_});
}

err::Result<TemplateSet> ParseCache::ParseFiles(const std::vector<std::string>& paths) {
  auto sources = ReadSources(paths);
  if (!sources) return err::Fail(sources.error());
  if (auto known = Find(paths); known && SameBytes(known->texts, *sources)) return known->set;

  auto set = Parse(*sources);
  if (!set) return set;
  std::vector<std::string> texts;
  texts.reserve(sources->size());
  for (auto& source : *sources) texts.push_back(std::move(source.second));
  Keep(paths, std::make_shared<const Parsed>(Parsed{std::move(texts), *set}));
  return set;
}

}  // namespace html
