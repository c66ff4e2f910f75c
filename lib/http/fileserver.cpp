/*
 * Answers requests with files, found below a root or named directly. ServeUnder makes the request
 * path absolute; ServeFromRoot then tries the cache or opens the file, and chooses between a
 * redirect, an index page, a listing and plain content. Held and open files reach ServeContent as
 * the same File value, and there the preconditions are settled before the ranges, and the headers
 * before the status and body. Each FileServer handler has one FileCache for all its requests,
 * while ServeFile works without one.
 */
#include "http/fileserver.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "error/error.hpp"
#include "http/date.hpp"
#include "http/file_cache.hpp"
#include "http/ranges.hpp"
#include "http/reply.hpp"
#include "http/sniff.hpp"
#include "http/url.hpp"

namespace http {
namespace {

// A file to answer with: open on disk, or its bytes held in memory.
struct File {
  struct stat st {};
  // One of fd and held is set: Open fills fd, a cache hit fills held. st is filled in both cases.
  std::shared_ptr<const int> fd;
  std::shared_ptr<const CachedFile> held;

  // Up to n bytes from its start.
  std::string Head(size_t n) const {
    if (held) return held->bytes->substr(0, n);
    std::string head(n, '\0');
    // pread takes its own offset and leaves the descriptor's alone. A failed read gives an empty
    // head, not an error.
    ssize_t got = n == 0 ? 0 : ::pread(*fd, head.data(), n, 0);
    head.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return head;
  }
  void WriteRange(ResponseWriter& w, uint64_t start, uint64_t length) const {
    if (held)
      w.WriteShared(held->bytes, start, length);
    else
      w.WriteFile(fd, start, length);
  }
};

// Deleter of the shared descriptor, which is closed when its last holder lets go and not when a
// File ends.
void CloseFd(const int* fd) {
  if (*fd >= 0) ::close(*fd);
  delete fd;
}

// A failed open or stat, its code from the error number: what the path
// names is missing, forbidden, or something else went wrong.
err::Error OpenError(int e, const std::string& path) {
  err::Code code = err::Code::kInternal;
  if (e == ENOENT || e == ENOTDIR || e == ENAMETOOLONG || e == ELOOP)
    code = err::Code::kNotFound;
  else if (e == EACCES || e == EPERM)
    code = err::Code::kPermissionDenied;
  return err::Error(code, "open " + path + ": " + std::strerror(e));
}

err::Result<File> Open(const std::string& path) {
  // c_str() would stop at the NUL and open another path, "/a" for "/a\0.txt", so the name is
  // answered as missing.
  if (path.find('\0') != std::string::npos) return err::Fail(OpenError(ENOENT, path));
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return err::Fail(OpenError(errno, path));
  File f;
  f.fd = std::shared_ptr<const int>(new int(fd), CloseFd);
  if (::fstat(fd, &f.st) != 0) return err::Fail(OpenError(errno, path));
  return f;
}

void ServeOpenError(ResponseWriter& w, const err::Error& e) {
  if (e.code() == err::Code::kNotFound)
    NotFound(w);
  else if (e.code() == err::Code::kPermissionDenied)
    Error(w, "403 Forbidden", 403);
  else
    Error(w, "500 Internal Server Error", 500);
}

// The target is relative, so the client resolves it against the URL it asked for, including a
// prefix that StripPrefix has cut from r.path. The query is carried over.
void LocalRedirect(ResponseWriter& w, const Request& r, const std::string& to) {
  w.header().Set("Location", r.has_query && !r.query.empty() ? to + "?" + r.query : to);
  w.WriteHeader(301);
}

std::string BaseName(const std::string& p) {
  std::string c = CleanPath(p);
  if (c == "/") return "/";
  size_t s = c.rfind('/');
  return s == std::string::npos ? c : c.substr(s + 1);
}

// kNone means that no usable condition was sent; the request then goes on as with kTrue, and only
// kFalse changes the answer.
enum class Cond { kNone, kTrue, kFalse };

// If-Match / If-Unmodified-Since: false means 412. Files carry no ETag, so a
// concrete If-Match tag never matches.
Cond CheckIfMatchOrUnmodified(const Request& r, time_t mtime) {
  std::string im = r.headers.Get("If-Match");
  if (!im.empty()) return im.find('*') != std::string::npos ? Cond::kTrue : Cond::kFalse;
  std::string ius = r.headers.Get("If-Unmodified-Since");
  if (ius.empty() || mtime <= 0) return Cond::kNone;
  auto t = ParseHttpDate(ius);
  if (!t) return Cond::kNone;
  // Both sides are whole seconds: a file modified at second 100 passes a header naming 100 and
  // fails one naming 99.
  return mtime <= *t ? Cond::kTrue : Cond::kFalse;
}

// If-None-Match / If-Modified-Since: false means "not modified".
Cond CheckIfNoneMatchOrModified(const Request& r, time_t mtime) {
  std::string inm = r.headers.Get("If-None-Match");
  // When this header is present, the date is not consulted. A concrete tag cannot match a file
  // without an ETag, so it leads to a full answer even where If-Modified-Since alone would give
  // 304.
  if (!inm.empty()) return inm.find('*') != std::string::npos ? Cond::kFalse : Cond::kTrue;
  if (r.method != "GET" && r.method != "HEAD") return Cond::kNone;
  std::string ims = r.headers.Get("If-Modified-Since");
  if (ims.empty() || mtime <= 0) return Cond::kNone;
  auto t = ParseHttpDate(ims);
  if (!t) return Cond::kNone;
  return mtime <= *t ? Cond::kFalse : Cond::kTrue;
}

// A 304 has no body, so the headers describing one are taken out, also those a caller set earlier.
// Last-Modified stays if it was set.
void NotModified(ResponseWriter& w) {
  w.header().Del("Content-Type");
  w.header().Del("Content-Length");
  w.header().Del("Content-Encoding");
  w.WriteHeader(304);
}

// What the preconditions decided.
struct Preconditions {
  bool answered = false;  // 304 or 412 was written
  std::string range;      // the Range header to honour ("" when If-Range does not match)
};

// Runs the 412 test first, then the "not modified" test, and looks at Range only when both let the
// request through. A caller must write nothing more once answered is true.
Preconditions CheckPreconditions(ResponseWriter& w, const Request& r, time_t mtime) {
  if (CheckIfMatchOrUnmodified(r, mtime) == Cond::kFalse) {
    w.WriteHeader(412);
    return {.answered = true};
  }
  if (CheckIfNoneMatchOrModified(r, mtime) == Cond::kFalse) {
    // Other methods get here only through "If-None-Match: *", which asks that the file not exist;
    // 304 would be no answer to them.
    if (r.method == "GET" || r.method == "HEAD") {
      NotModified(w);
    } else {
      w.WriteHeader(412);
    }
    return {.answered = true};
  }
  std::string range = r.headers.Get("Range");
  if (!range.empty() && (r.method == "GET" || r.method == "HEAD")) {
    std::string ir = r.headers.Get("If-Range");
    if (!ir.empty()) {
      auto t = ParseHttpDate(ir);
      // The date must equal mtime exactly, being later is not enough. An entity tag does not parse
      // as a date, so it too clears the range and the whole file is sent.
      if (!t || mtime <= 0 || *t != mtime) range.clear();
    }
  }
  return {.range = std::move(range)};
}

// Fifteen bytes become 30 hex digits, which may stand in the Content-Type header without quotes.
std::string RandomBoundary() {
  static const char* kHex = "0123456789abcdef";
  std::string b;
  unsigned char raw[15];
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  ssize_t got = fd >= 0 ? ::read(fd, raw, sizeof raw) : -1;
  if (fd >= 0) ::close(fd);
  for (size_t i = 0; i < sizeof raw; ++i) {
    unsigned char c = got == static_cast<ssize_t>(sizeof raw)
                          ? raw[i]
                          : static_cast<unsigned char>(i * 37 + std::time(nullptr));
    b.push_back(kHex[c >> 4]);
    b.push_back(kHex[c & 15]);
  }
  return b;
}

// Content type: an explicit one wins, then the extension, then the first bytes.
std::string ContentTypeFor(const std::string& name, const File& f) {
  std::string type = TypeByExtension(name);
  if (!type.empty()) return type;
  // Reached only for an extension without a known type, so other files on disk need no extra read.
  // An empty file asks for 0 bytes.
  return DetectContentType(f.Head(std::min<uint64_t>(static_cast<uint64_t>(f.st.st_size), 512)));
}

void ServeContent(ResponseWriter& w, const Request& r, const std::string& name, const File& f) {
  time_t mtime = f.st.st_mtime;
  if (mtime > 0) w.header().Set("Last-Modified", f.held ? f.held->last_modified : FormatHttpDate(mtime));
  const Preconditions preconditions = CheckPreconditions(w, r, mtime);
  if (preconditions.answered) return;

  const uint64_t size = static_cast<uint64_t>(f.st.st_size);
  std::string type;
  // A type set by the caller beforehand is kept. It is also copied into type, because the parts of
  // a multipart answer repeat it after the header itself has been replaced.
  if (!w.header().Has("Content-Type")) {
    type = ContentTypeFor(name, f);
    w.header().Set("Content-Type", type);
  } else {
    type = w.header().Get("Content-Type");
  }

  // The list left after RangesToSend picks the answer: none sends the whole file with 200, one a
  // plain 206, several a multipart 206.
  auto ranges = ParseRange(preconditions.range, size);
  if (!ranges) {
    if (ranges.error() == ErrRangeNotSatisfiable)
      w.header().Set("Content-Range", "bytes */" + std::to_string(size));
    Error(w, ranges.error().text(), 416);
    return;
  }
  *ranges = RangesToSend(std::move(*ranges), size);

  const bool head = r.method == "HEAD";
  w.header().Set("Accept-Ranges", "bytes");
  if (ranges->size() == 1) {
    const ByteRange& rg = ranges->front();
    w.header().Set("Content-Range", rg.ContentRange(size));
    w.header().Set("Content-Length", std::to_string(rg.length));
    w.WriteHeader(206);
    if (!head) f.WriteRange(w, rg.start, rg.length);
    return;
  }
  if (ranges->size() > 1) {
    std::string boundary = RandomBoundary();
    std::vector<std::pair<std::string, ByteRange>> parts;
    uint64_t length = 0;
    // Content-Length goes out before the body, so every part head is built and counted here first
    // and written unchanged in the later loop. The line break before each boundary but the first
    // ends the preceding part's bytes.
    for (const auto& rg : *ranges) {
      std::string part_head = (parts.empty() ? "--" : "\r\n--") + boundary +
                              "\r\nContent-Range: " + rg.ContentRange(size) + "\r\nContent-Type: " + type +
                              "\r\n\r\n";
      length += part_head.size() + rg.length;
      parts.emplace_back(std::move(part_head), rg);
    }
    // With a 30-digit boundary this is 4 + 30 + 4 = 38 bytes, counted in length like the part
    // heads.
    std::string tail = "\r\n--" + boundary + "--\r\n";
    length += tail.size();
    w.header().Set("Content-Type", "multipart/byteranges; boundary=" + boundary);
    w.header().Set("Content-Length", std::to_string(length));
    w.WriteHeader(206);
    if (head) return;
    for (auto& [part_head, rg] : parts) {
      w.Write(part_head);
      f.WriteRange(w, rg.start, rg.length);
    }
    w.Write(tail);
    return;
  }
  w.header().Set("Content-Length", std::to_string(size));
  w.WriteHeader(200);
  if (!head) f.WriteRange(w, 0, size);
}

void DirList(ResponseWriter& w, const Request& r, const std::string& dir, time_t mtime) {
  // A directory's mtime moves when entries are added, removed or renamed, so it can stand for the
  // listing's own date.
  if (CheckIfNoneMatchOrModified(r, mtime) == Cond::kFalse) {
    NotModified(w);
    return;
  }
  if (mtime > 0) w.header().Set("Last-Modified", FormatHttpDate(mtime));
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    Error(w, "Error reading directory", 500);
    return;
  }
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    struct stat st {};
    // Flag 0 follows symbolic links, so a link to a directory gets the slash too. An entry whose
    // status cannot be read, such as a dangling link, is listed without one.
    if (::fstatat(::dirfd(d), e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode)) n.push_back('/');
    names.push_back(std::move(n));
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  std::string body = "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
  for (const auto& n : names) {
    // "./" keeps a name with a colon from reading as a URL scheme.
    body += "<a href=\"" + HtmlEscape("./" + PathEscape(n)) + "\">" + HtmlEscape(n) + "</a>\n";
  }
  body += "</pre>\n";
  w.header().Set("Content-Type", "text/html; charset=utf-8");
  w.WriteHeader(200);
  if (r.method != "HEAD") w.Write(body);
}

// upath must begin with "/", as ServeUnder ensures: back() below needs a non-empty string. The
// cleaned name finds the file, but the redirects go by upath, which still shows whether the client
// wrote a trailing slash.
void ServeFromRoot(ResponseWriter& w, const Request& r, const std::string& root, FileCache& cache,
                   const std::string& upath) {
  const std::string name = CleanPath(upath);  // rooted, without ".." above "/"
  // Gives an index page one URL: "/docs/index.html" is sent to "/docs/". This comes before any
  // file is opened, so it happens whether or not the page exists.
  if (upath.size() >= 11 && upath.ends_with("/index.html")) {
    LocalRedirect(w, r, "./");
    return;
  }
  std::string full = root + name;
  // A path with a trailing slash skips the cache; otherwise a held file asked for as "/a.txt/"
  // would be served there and miss the redirect below.
  if (upath.back() != '/') {
    if (auto held = cache.Find(full)) {  // a regular file, unchanged
      ServeContent(w, r, name, File{.st = held->st, .held = held});
      return;
    }
  }
  auto f = Open(full);
  if (!f) {
    ServeOpenError(w, f.error());
    return;
  }
  const bool is_dir = S_ISDIR(f->st.st_mode);
  // Without the final slash a browser would resolve the listing's "./a.txt" on "/docs" to "/a.txt"
  // instead of "/docs/a.txt".
  if (is_dir && upath.back() != '/') {
    LocalRedirect(w, r, BaseName(upath) + "/");
    return;
  }
  if (!is_dir && upath.back() == '/') {
    std::string base = BaseName(upath);
    if (base == "/" || base == ".") {
      NotFound(w);
      return;
    }
    // From "/a/b.txt/" the target "../b.txt" leads to "/a/b.txt".
    LocalRedirect(w, r, "../" + base);
    return;
  }
  if (is_dir) {
    std::string index = (full.back() == '/' ? full : full + "/") + "index.html";
    // An index.html that is missing, cannot be opened or is itself a directory falls through to
    // the listing.
    if (auto idx = Open(index); idx && !S_ISDIR(idx->st.st_mode)) {
      ServeContent(w, r, index, *idx);
      return;
    }
    DirList(w, r, full, f->st.st_mtime);
    return;
  }
  // Open also succeeds on FIFOs and devices, which have no fixed size to announce, so they are
  // turned away before anything is read.
  if (!S_ISREG(f->st.st_mode)) {
    NotFound(w);
    return;
  }
  // Keep reads from the descriptor that st was taken from, so both describe one file even if
  // another is renamed over the path meanwhile. This request is still answered from the
  // descriptor; later ones may find the held bytes.
  cache.Keep(full, *f->fd, f->st);
  ServeContent(w, r, name, *f);
}

}  // namespace

namespace {

// The coroutines below never suspend: files come from the page cache. Their
// handlers keep what they were given and pass it by reference: a handler
// lives in the route table for as long as the server runs.
boost::asio::awaitable<void> ServeUnder(const std::string& root, FileCache& cache, ResponseWriter& w,
                                        Request& r) {
  std::string upath = r.path;
  if (upath.empty() || upath.front() != '/') upath.insert(upath.begin(), '/');
  ServeFromRoot(w, r, root, cache, upath);
  co_return;
}

boost::asio::awaitable<void> Stripped(const std::string& prefix, const AsyncHandler& next, ResponseWriter& w,
                                      Request& r) {
  // Both paths are cut by the same length below, so both must start with the prefix: "/static/a"
  // sent as "/st%61tic/a" is refused.
  if (!r.path.starts_with(prefix) || !r.raw_path.starts_with(prefix)) {
    NotFound(w);
    co_return;
  }
  // The paths are cut for the inner handler and given back for the caller.
  struct Restore {
    Request& r;
    std::string path, raw_path;
    // Runs when the coroutine's locals are destroyed, so the paths come back even when next
    // throws.
    ~Restore() {
      r.path = std::move(path);
      r.raw_path = std::move(raw_path);
    }
  } restore{r, r.path, r.raw_path};
  r.path.erase(0, prefix.size());
  r.raw_path.erase(0, prefix.size());
  // Awaited here and not handed back to the caller, so that restore lives until the inner handler
  // has finished.
  co_await next(w, r);
}

}  // namespace

AsyncHandler FileServer(std::string root) {
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  // The cache holds a mutex and cannot be copied; through the shared pointer, copies of the
  // handler use the same one.
  return [root = std::move(root), cache = std::make_shared<FileCache>()](ResponseWriter& w, Request& r) {
    return ServeUnder(root, *cache, w, r);
  };
}

AsyncHandler StripPrefix(std::string prefix, AsyncHandler next) {
  return [prefix = std::move(prefix), next = std::move(next)](ResponseWriter& w, Request& r) {
    return Stripped(prefix, next, w, r);
  };
}

// file is opened as given, without CleanPath or a root, so the caller answers for the choice. A
// directory gives its listing even when it has an index.html.
void ServeFile(ResponseWriter& w, const Request& r, const std::string& file) {
  auto f = Open(file);
  if (!f) {
    ServeOpenError(w, f.error());
    return;
  }
  if (S_ISDIR(f->st.st_mode)) {
    DirList(w, r, file, f->st.st_mtime);
    return;
  }
  ServeContent(w, r, file, *f);
}

}  // namespace http
