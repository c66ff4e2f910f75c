#pragma once
// A connection's prepared statements, by SQL text: each text is prepared
// under a name of its own the first time it runs on the connection.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace pg {

class StatementCache {
 public:
  struct Entry {
    std::string name;
    bool ready = false;  // false while its preparation is under way
  };

  // named false: nothing is ever named (every statement goes unnamed).
  explicit StatementCache(bool named) : named_(named) {}

  // The text's entry, if it has one. Entries stay where they are until forgotten.
  const Entry* Find(std::string_view sql) const;
  // A new entry for a text that has none, to be prepared; null when
  // statements go unnamed or the cache is full.
  Entry* Add(std::string_view sql);
  // A preparation that failed: the text has no entry again.
  void Forget(std::string_view sql);

  // The texts come from code, so this is never reached in practice; past
  // it statements run unnamed.
  static constexpr size_t kMaxPrepared = 256;

 private:
  // Looked up by the caller's text without a copy of it.
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  const bool named_;
  std::unordered_map<std::string, Entry, TextHash, std::equal_to<>> entries_;
  size_t names_ = 0;  // names given so far: each is new
};

}  // namespace pg
