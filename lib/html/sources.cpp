#include "html/sources.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "html/template.hpp"

namespace html {
namespace {

std::string BaseName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The code follows errno: a missing file is kNotFound, a forbidden one
// kPermissionDenied, anything else kInternal.
err::Error Failed(const char* what, const std::string& path) {
  const int error = errno;
  const err::Code code = error == ENOENT   ? err::Code::kNotFound
                         : error == EACCES ? err::Code::kPermissionDenied
                                           : err::Code::kInternal;
  return err::Error(code, std::string(what) + " " + path + ": " + std::strerror(error));
}

err::Error TooLarge(const std::string& path) {
  return err::Error(err::Code::kInvalidArgument, "read " + path + ": template is larger than " +
                                                     std::to_string(kMaxTemplateBytes) + " bytes");
}

// Plain read(2) into a buffer sized from fstat: pages are read at every
// request, and this is several times cheaper than a stream.
err::Result<std::string> ReadFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err::Fail(Failed("open", path));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  const std::size_t expected_size = regular ? static_cast<std::size_t>(st.st_size) : 0;
  if (expected_size > kMaxTemplateBytes) return err::Fail(TooLarge(path));

  // One byte beyond the expected size, so a file that grew is still read to its end.
  std::string text(expected_size + 1, '\0');
  std::size_t used = 0;
  for (;;) {
    if (used == text.size()) {
      if (text.size() > kMaxTemplateBytes) return err::Fail(TooLarge(path));
      text.resize(std::min(text.size() * 2 + 4096, kMaxTemplateBytes + 1));
    }
    const ssize_t n = ::read(fd, text.data() + used, text.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err::Fail(Failed("read", path));
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
    // A regular file reads short only at its end; this saves a read call.
    if (regular && used < text.size()) break;
  }
  if (used > kMaxTemplateBytes) return err::Fail(TooLarge(path));
  text.resize(used);
  return text;
}

}  // namespace

err::Result<Sources> ReadSources(const std::vector<std::string>& paths) {
  Sources sources;
  sources.reserve(paths.size());
  for (const auto& path : paths) {
    auto text = ReadFile(path);
    if (!text) return err::Fail(text.error());
    sources.emplace_back(BaseName(path), std::move(*text));
  }
  return sources;
}

}  // namespace html
