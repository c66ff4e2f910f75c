/*
 * Converts between time_t and the GMT date text of HTTP headers. Formatting takes day and month
 * names from fixed tables; parsing tries three layouts in turn and takes the first that consumes
 * the whole text.
 */
#include "http/date.hpp"

#include <cstdio>

namespace http {

std::string FormatHttpDate(time_t t) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday % 7], tm.tm_mday,
                kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::optional<time_t> ParseHttpDate(std::string_view text) {
  std::string s(text);
  static const char* kFormats[] = {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT",
                                   "%a %b %e %H:%M:%S %Y"};
  for (const char* f : kFormats) {
    // Each try starts from a zeroed tm, since a failed strptime may leave fields set.
    std::tm tm{};
    const char* end = strptime(s.c_str(), f, &tm);
    // timegm reads the fields as UTC; mktime would apply the local zone.
    if (end && *end == '\0') return timegm(&tm);
  }
  return std::nullopt;
}

}  // namespace http
