#include "html/parse_cache.hpp"

#include <limits.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <utility>

#include "html/sources.hpp"

namespace html {
namespace {

// Everything that can change what reading a file of the directory gives.
constexpr std::uint32_t kChanges = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE |
                                   IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

bool SameBytes(const std::vector<std::string>& texts, const Sources& sources) {
  return std::ranges::equal(texts, sources,
                            [](const std::string& a, const auto& b) { return a == b.second; });
}

std::string DirectoryOf(const std::string& path) {
  const std::string dir = std::filesystem::path(path).parent_path().string();
  return dir.empty() ? "." : dir;
}

}  // namespace

ParseCache::ParseCache() : notices_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

ParseCache::~ParseCache() {
  if (notices_ >= 0) close(notices_);
}

bool ParseCache::NoticesQueued() const {
  int queued = 0;
  // Unsure (the call failed): read them.
  return notices_ >= 0 && (ioctl(notices_, FIONREAD, &queued) != 0 || queued > 0);
}

int ParseCache::HandNoticesToLoop() {
  loop_takes_notices_ = notices_ >= 0;
  return notices_;
}

void ParseCache::TakeQueuedNotices() {
  std::lock_guard lock(mu_);
  TakeNotices();
}

void ParseCache::TakeNotices() {
  if (notices_ < 0) return;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t n = read(notices_, buffer, sizeof buffer);
    if (n <= 0) return;  // EAGAIN: nothing more queued
    ++changes_;
    watched_files_.clear();
    for (ssize_t at = 0; at < n;) {
      inotify_event event;
      std::memcpy(&event, buffer + at, sizeof event);
      // A watch that ended (its directory deleted or moved away) is made again at the next use.
      if (event.mask & IN_IGNORED) {
        if (auto it = watched_.find(event.wd); it != watched_.end()) {
          for (const std::string& dir : it->second) watched_dirs_.erase(dir);
          watched_.erase(it);
        }
      }
      at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
    }
  }
}

bool ParseCache::Watch(const std::vector<std::string>& paths) {
  if (notices_ < 0) return false;
  for (const std::string& path : paths) {
    if (watched_files_.contains(path)) continue;
    std::vector<std::string> dirs{DirectoryOf(path)};
    // An edit of the file a link names happens in that file's directory.
    if (char resolved[PATH_MAX]; realpath(path.c_str(), resolved) != nullptr)
      dirs.push_back(DirectoryOf(resolved));
    for (const std::string& dir : dirs) {
      if (watched_dirs_.contains(dir)) continue;
      // One directory reached by two names has one watch descriptor.
      const int wd = inotify_add_watch(notices_, dir.c_str(), kChanges);
      if (wd < 0) return false;
      watched_[wd].push_back(dir);
      watched_dirs_.insert(dir);
    }
    watched_files_.insert(path);
  }
  return true;
}

void ParseCache::Keep(const std::vector<std::string>& paths, Slot slot) {
  std::lock_guard lock(mu_);
  if (slots_.size() >= kMaxEntries && !slots_.contains(paths)) {
    auto oldest = std::ranges::min_element(slots_, {}, [](const auto& kv) { return kv.second.last_used; });
    slots_.erase(oldest);
  }
  slot.last_used = ++clock_;
  slots_.insert_or_assign(paths, std::move(slot));
}

err::Result<TemplateSet> ParseCache::ParseFiles(const std::vector<std::string>& paths) {
  Slot now;
  std::shared_ptr<const Parsed> known;
  // Looked at outside the lock, so that the common case takes it without a
  // system call: notices are read and applied under it, so one queued before
  // this look is applied by the time the lock is taken.
  const bool noticed = !loop_takes_notices_.load(std::memory_order_relaxed) && NoticesQueued();
  {
    std::lock_guard lock(mu_);
    if (noticed) TakeNotices();
    // Watched before the files are read: a change while they are read is a notice for the next use.
    now.watched = Watch(paths);
    now.changes = changes_;
    if (auto it = slots_.find(paths); it != slots_.end()) {
      const Slot& slot = it->second;
      if (now.watched && slot.watched && slot.changes == changes_) {
        it->second.last_used = ++clock_;
        return slot.parsed->set;
      }
      known = slot.parsed;
    }
  }

  auto sources = ReadSources(paths);
  if (!sources) return err::Fail(sources.error());
  if (known && SameBytes(known->texts, *sources)) {
    now.parsed = std::move(known);
  } else {
    auto set = Parse(*sources);
    if (!set) return set;
    std::vector<std::string> texts;
    texts.reserve(sources->size());
    for (auto& source : *sources) texts.push_back(std::move(source.second));
    now.parsed = std::make_shared<const Parsed>(Parsed{std::move(texts), *set});
  }
  TemplateSet set = now.parsed->set;
  Keep(paths, std::move(now));
  return set;
}

}  // namespace html
