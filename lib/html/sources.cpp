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

err::Error Failed(const char* what, const std::string& path) {
  return err::Error(std::string(what) + " " + path + ": " + std::strerror(errno));
}

err::Error TooLarge(const std::string& path) {
  return err::Error("read " + path + ": template is larger than " + std::to_string(kMaxTemplateBytes) +
                    " bytes");
}

// Plain read(2) into a buffer sized from fstat: pages are read at every
// request, and this is several times cheaper than a stream.
std::expected<std::string, err::Error> ReadFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(Failed("open", path));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  const std::size_t expected_size = regular ? static_cast<std::size_t>(st.st_size) : 0;
  if (expected_size > kMaxTemplateBytes) return std::unexpected(TooLarge(path));

  // One byte beyond the expected size, so a file that grew is still read to its end.
  std::string text(expected_size + 1, '\0');
  std::size_t used = 0;
  for (;;) {
    if (used == text.size()) {
      if (text.size() > kMaxTemplateBytes) return std::unexpected(TooLarge(path));
      text.resize(std::min(text.size() * 2 + 4096, kMaxTemplateBytes + 1));
    }
    const ssize_t n = ::read(fd, text.data() + used, text.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Failed("read", path));
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
    // A regular file reads short only at its end; this saves a read call.
    if (regular && used < text.size()) break;
  }
  if (used > kMaxTemplateBytes) return std::unexpected(TooLarge(path));
  text.resize(used);
  return text;
}

}  // namespace

std::expected<Sources, err::Error> ReadSources(const std::vector<std::string>& paths) {
  Sources sources;
  sources.reserve(paths.size());
  for (const auto& path : paths) {
    auto text = ReadFile(path);
    if (!text) return std::unexpected(text.error());
    sources.emplace_back(BaseName(path), std::move(*text));
  }
  return sources;
}

}  // namespace html
