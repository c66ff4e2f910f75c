/*
 * Decides whether an Origin value and a Host value name the same host and port. The origin's
 * scheme picks the default port, both authorities go through one parser, and the parts are then
 * compared. Input that cannot be parsed on either side yields false, so a malformed value counts
 * as a mismatch.
 */
#include "http/origin.hpp"

#include <optional>

#include "http/headers.hpp"

namespace http {
namespace {

struct Authority {
  std::string_view host;    // "[::1]" keeps its brackets
  std::optional<int> port;  // nullopt: none written, the scheme's default
};

// "name", "name:port", "[v6]" or "[v6]:port"; nullopt when malformed.
std::optional<Authority> ParseAuthority(std::string_view s) {
  Authority a;
  std::string_view rest;
  if (s.starts_with('[')) {
    size_t close = s.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    a.host = s.substr(0, close + 1);
    rest = s.substr(close + 1);
  } else {
    size_t colon = s.find(':');
    a.host = s.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view{} : s.substr(colon);
  }
  if (a.host.empty() || a.host == "[]") return std::nullopt;
  // An origin with a path and no port fails here, because the slash ends up in the host part, as
  // in "a.example/x".
  for (char c : a.host)
    if (c == '/' || c == '@' || c == '?' || c == '#' || c == '\\' || static_cast<unsigned char>(c) <= ' ')
      return std::nullopt;
  if (rest.empty()) return a;
  if (rest.front() != ':') return std::nullopt;
  rest.remove_prefix(1);
  if (rest.empty()) return a;  // "host:" is the default port, as in a URL
  // Five digits give at most 99999, so port cannot overflow before the range check.
  if (rest.size() > 5) return std::nullopt;
  int port = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + (c - '0');
  }
  if (port == 0 || port > 65535) return std::nullopt;
  a.port = port;
  return a;
}

}  // namespace

bool OriginMatchesHost(std::string_view origin, std::string_view host) {
  int default_port = 0;
  size_t sep = origin.find("://");
  if (sep == std::string_view::npos) return false;
  std::string_view scheme = origin.substr(0, sep);
  if (EqualsIgnoreCase(scheme, "http"))
    default_port = 80;
  else if (EqualsIgnoreCase(scheme, "https"))
    default_port = 443;
  else
    return false;
  auto from = ParseAuthority(origin.substr(sep + 3));
  auto to = ParseAuthority(TrimSpace(host));
  if (!from || !to) return false;
  // With an https origin lacking a port, a Host ending in :443 can match and one ending in :80
  // cannot.
  return EqualsIgnoreCase(from->host, to->host) &&
         from->port.value_or(default_port) == to->port.value_or(default_port);
}

}  // namespace http
