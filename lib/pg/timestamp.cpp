/*
 * Turns the server's text into UTC seconds by eating it from the front: Digits and Expect shorten
 * the view when they match and leave it alone when they don't. ParseTimestamp chains them through
 * date, time, optional fraction and optional offset, then demands that nothing is left. The fields
 * are combined only after that.
 */
#include "pg/timestamp.hpp"

#include <charconv>

namespace pg {
namespace {

const err::Error& BadTimestamp() {
  static const err::Error e(err::Code::kInternal,
                            "pg: can't scan value into timestamp: not an ISO date and time");
  return e;
}

// Reads exactly n digits (n > 0) or, with n == 0, one or more digits.
bool Digits(std::string_view& s, size_t n, long long& out) {
  size_t len = 0;
  while (len < s.size() && s[len] >= '0' && s[len] <= '9') ++len;
  // Nine digits fit a long long with room to spare, so from_chars cannot overflow and its result
  // needs no check.
  if (len == 0 || (n != 0 && len != n) || len > 9) return false;
  std::from_chars(s.data(), s.data() + len, out);
  s.remove_prefix(len);
  return true;
}

bool Expect(std::string_view& s, char c) {
  if (s.empty() || s.front() != c) return false;
  s.remove_prefix(1);
  return true;
}

}  // namespace

err::Result<std::chrono::sys_seconds> ParseTimestamp(std::string_view s) {
  using namespace std::chrono;
  if (s.ends_with(" BC"))
    return err::Fail(err::Code::kInternal, "pg: can't scan a date before year 1 into timestamp");
  if (s == "infinity" || s == "-infinity")
    return err::Fail(err::Code::kInternal, "pg: can't scan infinity into timestamp");

  long long y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  if (!Digits(s, 0, y) || y < 1 || !Expect(s, '-') || !Digits(s, 2, mo) || !Expect(s, '-') ||
      !Digits(s, 2, d) || !Expect(s, ' ') || !Digits(s, 2, h) || !Expect(s, ':') || !Digits(s, 2, mi) ||
      !Expect(s, ':') || !Digits(s, 2, sec))
    return err::Fail(BadTimestamp());
  if (!s.empty() && s.front() == '.') {
    s.remove_prefix(1);
    long long frac = 0;
    if (!Digits(s, 0, frac)) return err::Fail(BadTimestamp());
  }
  long long offset = 0;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    int sign = s.front() == '-' ? -1 : 1;
    s.remove_prefix(1);
    long long oh = 0, om = 0, os = 0;
    if (!Digits(s, 2, oh)) return err::Fail(BadTimestamp());
    // Without a colon the view is unchanged, so minutes and seconds both stay 0. For +05:30 the
    // offset is 5 * 3600 + 30 * 60 = 19800.
    if (Expect(s, ':') && !Digits(s, 2, om)) return err::Fail(BadTimestamp());
    if (Expect(s, ':') && !Digits(s, 2, os)) return err::Fail(BadTimestamp());
    offset = sign * (oh * 3600 + om * 60 + os);
  }
  // Second 60 is let through and carries over: 23:59:60 becomes the next midnight.
  if (!s.empty() || h > 24 || mi > 59 || sec > 60) return err::Fail(BadTimestamp());

  year_month_day date{year{static_cast<int>(y)}, month{static_cast<unsigned>(mo)},
                      day{static_cast<unsigned>(d)}};
  // Must come before sys_days, which would turn 30 February into a day in March.
  if (!date.ok()) return err::Fail(BadTimestamp());
  // The text is local time, so the offset is subtracted: 12:34:56+02 is 10:34:56 UTC.
  return sys_seconds{sys_days{date}} + hours{h} + minutes{mi} + seconds{sec} - seconds{offset};
}

}  // namespace pg
