#pragma once
// Small files held in memory and checked against the file at every use: a
// request for one costs a stat instead of open, fstat, read and close, and an
// edit still shows at the next request.
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace http {

struct CachedFile {
  struct stat st {};                         // the file's status when its bytes were read
  std::shared_ptr<const std::string> bytes;  // answers send them from here
  std::string last_modified;                 // st's mtime as an HTTP date
};

class FileCache {
 public:
  // Files above this size are read from disk at every request.
  static constexpr uint64_t kMaxFileBytes = 64 * 1024;
  // The bytes held at most; past it, what is held is dropped and refilled.
  static constexpr uint64_t kMaxHeldBytes = 16 * 1024 * 1024;

  // The file at path when it is held and its status is still the one it was
  // read with; null otherwise (a file that changed or went is forgotten).
  std::shared_ptr<const CachedFile> Find(const std::string& path);

  // Holds the bytes of the open regular file fd (status st) under path, when
  // it is small and settled. A file changed within the last two seconds is
  // not held: its status could not tell a second change in the same clock
  // tick.
  void Keep(const std::string& path, int fd, const struct stat& st);

 private:
  std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<const CachedFile>> files_;
  uint64_t held_bytes_ = 0;
};

}  // namespace http
