/*
 * Keeps a connection's prepared names in a hash map keyed by statement text.
 */
#include "pg/statement_cache.hpp"

namespace pg {

const StatementCache::Entry* StatementCache::Find(std::string_view sql) const {
  auto it = entries_.find(sql);
  return it == entries_.end() ? nullptr : &it->second;
}

StatementCache::Entry* StatementCache::Add(std::string_view sql) {
  if (!named_ || entries_.size() >= kMaxPrepared) return nullptr;
  // The counter never goes back, so a text forgotten and added again gets a new name, s2 after s1
  // for example.
  auto [it, added] = entries_.try_emplace(std::string(sql), Entry{.name = "s" + std::to_string(++names_)});
  return added ? &it->second : nullptr;
}

void StatementCache::Forget(std::string_view sql) {
  if (auto it = entries_.find(sql); it != entries_.end()) entries_.erase(it);
}

}  // namespace pg
