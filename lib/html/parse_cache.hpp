#pragma once
// Template files may be edited while the site runs, and an edit shows at the
// next request; parsing them again is the costly part. A ParseCache keeps the
// last parse of each list of files with the bytes it was made from.
//
// The directories of the files are watched for changes (inotify): while no
// change was noticed since a list was parsed, its parse is handed back without
// touching the files. The kernel queues a change notice within the writer's
// own call, so a request that follows an edit sees the notice: ParseFiles
// looks for queued notices at every call, or, once the notices are handed to
// an event loop, that loop takes them as soon as their descriptor is readable
// (in the same turn as the requests that came after the edit, which costs
// the requests no system call). After a notice, or for files in a directory
// that cannot be watched, the files are read again, and the parse is reused
// when the bytes are the same: the result is always the one a fresh parse of
// the files would give.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "error/error.hpp"
#include "html/template.hpp"

namespace html {

class ParseCache {
 public:
  // Distinct file lists kept; past that, the oldest list is dropped.
  static constexpr std::size_t kMaxEntries = 64;

  ParseCache();
  ~ParseCache();
  ParseCache(const ParseCache&) = delete;
  ParseCache& operator=(const ParseCache&) = delete;

  // As ParseFiles: the parse of the files as they are now. Failures are
  // never kept.
  err::Result<TemplateSet> ParseFiles(const std::vector<std::string>& paths);

  // The change notices' descriptor (-1 without one) for an event loop to
  // watch; from then on ParseFiles leaves looking for notices to it, and the
  // loop calls TakeQueuedNotices whenever the descriptor is readable. The
  // descriptor stays the cache's.
  int HandNoticesToLoop();
  void TakeQueuedNotices();

 private:
  struct Parsed {
    std::vector<std::string> texts;  // the bytes of each file, in order
    TemplateSet set;
  };
  struct Slot {
    std::shared_ptr<const Parsed> parsed;  // compared outside the lock
    std::size_t last_used = 0;
    std::uint64_t changes = 0;  // changes_ when its files were read
    bool watched = false;       // every file's directory was watched by then
  };
  // Whether change notices wait to be taken; no lock needed.
  bool NoticesQueued() const;
  // Under mu_: takes the queued change notices; any notice makes every
  // kept parse stale.
  void TakeNotices();
  // Under mu_: watches the directory of each file (and of the file a
  // symbolic link names); false when one cannot be watched.
  bool Watch(const std::vector<std::string>& paths);
  void Keep(const std::vector<std::string>& paths, Slot slot);

  std::mutex mu_;
  int notices_ = -1;  // the inotify descriptor, non-blocking; -1 without one
  std::atomic<bool> loop_takes_notices_{false};
  std::map<int, std::vector<std::string>> watched_;  // directories by watch descriptor
  std::set<std::string> watched_dirs_;
  // Files whose directories are watched; found again after every notice,
  // as a link may name another file since.
  std::set<std::string> watched_files_;
  std::uint64_t changes_ = 0;                       // notices taken so far
  std::map<std::vector<std::string>, Slot> slots_;  // by the list of paths
  std::size_t clock_ = 0;
};

}  // namespace html
