#pragma once
// Template files are read at every use, so an edit shows at the next request;
// parsing them again is the costly part. A ParseCache keeps the last parse of
// each list of files with the bytes it was made from, and hands that parse
// back when the bytes just read are the same: the result is the one a fresh
// parse would give.
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "error/error.hpp"
#include "html/template.hpp"

namespace html {

class ParseCache {
 public:
  // Distinct file lists kept; past that, the oldest list is dropped.
  static constexpr std::size_t kMaxEntries = 64;

  // As ParseFiles: reads every file, then parses unless the same files were
  // parsed from the same bytes before. Failures are never kept.
  err::Result<TemplateSet> ParseFiles(const std::vector<std::string>& paths);

 private:
  struct Parsed {
    std::vector<std::string> texts;  // the bytes of each file, in order
    TemplateSet set;
  };
  struct Slot {
    std::shared_ptr<const Parsed> parsed;  // compared outside the lock
    std::size_t last_used;
  };
  std::shared_ptr<const Parsed> Find(const std::vector<std::string>& paths);
  void Keep(const std::vector<std::string>& paths, std::shared_ptr<const Parsed> parsed);

  std::mutex mu_;
  std::map<std::vector<std::string>, Slot> slots_;  // by the list of paths
  std::size_t clock_ = 0;
};

}  // namespace html
