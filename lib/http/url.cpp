/*
 * Splits a request target into path and query, and decodes, escapes and normalises paths.
 * ParseTarget decodes the path once through PercentDecode and leaves the query encoded;
 * CanonicalPath builds on CleanPath and puts back the trailing slash that it drops.
 */
#include "http/url.hpp"

#include <vector>

#include "text/number.hpp"

namespace http {

std::optional<std::string> PercentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // Two digits must follow: "%4" is refused, "%41" gives "A". A plus sign stays a plus sign.
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = text::HexDigitValue(s[i + 1]), lo = text::HexDigitValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

std::string PathEscape(std::string_view s) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that a byte such as 0xC3 indexes the table as 12 and 3 and becomes "%C3".
  for (unsigned char c : s) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                c == '.' || c == '_' || c == '~' || c == '/' || c == '!' || c == '$' || c == '&' ||
                c == '\'' || c == '(' || c == ')' || c == '*' || c == '+' || c == ',' || c == ';' ||
                c == '=' || c == ':' || c == '@';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> kept;
  size_t dotdots = 0;  // leading ".." kept in an unrooted path
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view seg = path.substr(i, j - i);
    i = j + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      // Only real segments can be undone. "a/../../b" drops "a", keeps the second ".." and gives
      // "../b"; in a rooted path the extra ".." vanishes, so "/../a" gives "/a".
      if (kept.size() > dotdots) {
        kept.pop_back();
      } else if (!rooted) {
        kept.push_back(seg);
        ++dotdots;
      }
      continue;
    }
    kept.push_back(seg);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < kept.size(); ++k) {
    if (k) out.push_back('/');
    out.append(kept[k]);
  }
  return out.empty() ? "." : out;
}

std::string CanonicalPath(std::string_view path) {
  if (path.empty()) return "/";
  std::string p(path);
  if (p.front() != '/') p.insert(p.begin(), '/');
  std::string np = CleanPath(p);
  if (p.back() == '/' && np != "/") {
    // When only the trailing slash differs, p is already canonical. "/a//b/" is not: it cleans to
    // "/a/b" and gets its slash back below.
    if (p.size() == np.size() + 1 && p.compare(0, np.size(), np) == 0) return p;
    np.push_back('/');
  }
  return np;
}

std::string SameSiteLocation(std::string_view path) {
  std::string out;
  for (char c : path) {
    // A location starting with "//" names a host, so leading slashes shrink to one: "//x/y"
    // becomes "/x/y". Later double slashes stay.
    if (c == '/' && out == "/") continue;
    // Browsers may read a backslash as a slash, so it is escaped.
    if (c == '\\')
      out += "%5C";
    else
      out += c;
  }
  return out;
}

std::optional<Target> ParseTarget(std::string_view target) {
  if (target.empty()) return std::nullopt;
  for (unsigned char c : target)
    if (c <= 0x20 || c == 0x7f) return std::nullopt;
  Target t;
  std::string_view rest = target;
  if (rest == "*") {
    t.raw_path = t.path = "*";
    return t;
  }
  if (rest.front() != '/') {
    // absolute-form: scheme "://" authority path
    size_t scheme_end = rest.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0) return std::nullopt;
    size_t path_start = rest.find_first_of("/?", scheme_end + 3);
    rest = path_start == std::string_view::npos ? std::string_view{} : rest.substr(path_start);
  }
  size_t q = rest.find('?');
  std::string_view raw = rest.substr(0, q);
  if (q != std::string_view::npos) {
    // Tells "/a?" from "/a", as both have an empty query.
    t.has_query = true;
    t.query = std::string(rest.substr(q + 1));
  }
  auto decoded = PercentDecode(raw);
  if (!decoded) return std::nullopt;
  // The undecoded form is kept because decoding loses the difference between "%2F" and a real
  // slash.
  t.raw_path = std::string(raw);
  t.path = std::move(*decoded);
  return t;
}

}  // namespace http
