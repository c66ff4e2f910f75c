/*
 * Appends pieces of a scrape to the caller's string, escaping text byte by byte and printing
 * finite numbers with std::to_chars, which ignores the locale; the name checks stand apart and
 * write nothing.
 */
#include "metrics/text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace metrics {
namespace {

// Plain ASCII ranges: no locale can widen them, and the bytes of a multi-byte UTF-8 character
// fail.
bool Letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool Digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void AppendLabelValue(std::string& out, std::string_view value) {
  for (char c : value) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '"')
      out += "\\\"";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
}

void AppendHelp(std::string& out, std::string_view help) {
  for (char c : help) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
}

void AppendValue(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
  } else if (std::isinf(value)) {
    out += value > 0 ? "+Inf" : "-Inf";
  } else {
    // The longest shortest-form double, such as -2.2250738585072014e-308, takes 24 characters, so
    // it fits. No terminator is written, hence the append up to end.
    char buf[32];
    const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
    out.append(buf, end);
  }
}

void AppendValue(std::string& out, std::uint64_t value) {
  char buf[24];
  const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  out.append(buf, end);
}

bool ValidMetricName(std::string_view name) {
  // The empty test comes first because name[0] needs a character.
  if (name.empty() || !(Letter(name[0]) || name[0] == ':')) return false;
  for (char c : name)
    if (!(Letter(c) || Digit(c) || c == ':')) return false;
  return true;
}

bool ValidLabelName(std::string_view name) {
  if (name.empty() || !Letter(name[0]) || name.starts_with("__")) return false;
  for (char c : name)
    if (!(Letter(c) || Digit(c))) return false;
  return true;
}

}  // namespace metrics
