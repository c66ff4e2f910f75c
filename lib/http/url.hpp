#pragma once
// Percent-decoding and path cleaning for request targets.
#include <optional>
#include <string>
#include <string_view>

namespace http {

// Decodes %XX escapes; nullopt when an escape is broken ("%", "%4", "%zz").
std::optional<std::string> PercentDecode(std::string_view s);
// Escapes a path for use in a URL (keeps '/' and the unreserved characters).
std::string PathEscape(std::string_view s);

// Lexical cleaning of a slash-separated path: repeated slashes collapse, "."
// and ".." segments resolve, a rooted path cannot climb above "/". An empty
// result is ".".
std::string CleanPath(std::string_view path);
// The form the route table redirects to: empty becomes "/", a leading slash is
// added, CleanPath applied, and a trailing slash is kept.
std::string CanonicalPath(std::string_view path);
// A path of this site as a Location browsers cannot read as another host:
// a backslash (which browsers take for a slash) is written %5C, and a run of
// slashes at the front is one ("//host" would name a host).
std::string SameSiteLocation(std::string_view path);

// A request target split into its parts (origin-form, absolute-form or "*").
struct Target {
  std::string raw_path;  // escaped form, as sent
  std::string path;      // decoded
  std::string query;     // without '?'
  bool has_query = false;
};
// nullopt for a target the server rejects with 400 (broken escape, NUL, control bytes).
std::optional<Target> ParseTarget(std::string_view target);

}  // namespace http
