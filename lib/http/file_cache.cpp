/*
 * Holds file contents by path in entries that stay unchanged once stored. Find copies the shared
 * pointer under the lock, calls stat without it, and locks again only to drop a stale entry; Keep
 * likewise reads the file before it locks. Whoever got an entry from Find keeps its bytes alive
 * through that pointer, even after the map has dropped it.
 */
#include "http/file_cache.hpp"

#include <unistd.h>

#include <ctime>

#include "http/date.hpp"

namespace http {
namespace {

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// The same file, unchanged since it was read: a rewrite, a rename over it or
// a change of its permissions all move its ctime or its identity.
bool SameStatus(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_mode == b.st_mode &&
         SameTime(a.st_mtim, b.st_mtim) && SameTime(a.st_ctim, b.st_ctim);
}

bool Settled(const struct stat& st) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // A time in the future gives a negative difference, so such a file is not held either.
  return now.tv_sec - st.st_mtim.tv_sec >= 2 && now.tv_sec - st.st_ctim.tv_sec >= 2;
}

}  // namespace

std::shared_ptr<const CachedFile> FileCache::Find(const std::string& path) {
  std::shared_ptr<const CachedFile> held;
  {
    std::lock_guard lock(mu_);
    auto it = files_.find(path);
    if (it == files_.end()) return nullptr;
    held = it->second;
  }
  struct stat now {};
  if (::stat(path.c_str(), &now) == 0 && SameStatus(now, held->st)) return held;
  std::lock_guard lock(mu_);
  auto it = files_.find(path);
  // Another thread may have stored a newer entry while stat ran; comparing pointers removes only
  // the one found stale.
  if (it != files_.end() && it->second == held) {
    held_bytes_ -= held->bytes->size();
    files_.erase(it);
  }
  return nullptr;
}

void FileCache::Keep(const std::string& path, int fd, const struct stat& st) {
  if (!S_ISREG(st.st_mode) || st.st_size < 0 || static_cast<uint64_t>(st.st_size) > kMaxFileBytes ||
      !Settled(st))
    return;
  auto file = std::make_shared<CachedFile>();
  file->st = st;
  if (st.st_mtime > 0) file->last_modified = FormatHttpDate(st.st_mtime);
  std::string bytes(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
    if (n <= 0) return;  // shrank or failed: not held
    got += static_cast<size_t>(n);
  }
  file->bytes = std::make_shared<const std::string>(std::move(bytes));
  std::lock_guard lock(mu_);
  // held_bytes_ must stay the sum of the sizes in files_, so clearing the map resets it, and
  // replacing an entry below subtracts the old size before the new one is added.
  if (held_bytes_ + file->bytes->size() > kMaxHeldBytes) {
    files_.clear();
    held_bytes_ = 0;
  }
  auto [it, added] = files_.try_emplace(path, file);
  if (!added) {
    held_bytes_ -= it->second->bytes->size();
    it->second = file;
  }
  held_bytes_ += file->bytes->size();
}

}  // namespace http
