/*
 * Parses a Range header into start and length pairs clipped to the body, then decides which parts
 * are worth sending. ParseRange separates malformed input, which fails at once, from well-formed
 * ranges that miss the body, which only matter if nothing else is left. RangesToSend takes that
 * list with the same size and returns it, a merged version, or an empty list for the whole body.
 */
#include "http/ranges.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

#include "http/headers.hpp"

namespace http {
namespace {

// Digits only, no sign, within 63 bits.
std::optional<uint64_t> ParseCount(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || v > (uint64_t{1} << 62)) return std::nullopt;
  return v;
}

}  // namespace

std::string ByteRange::ContentRange(uint64_t size) const {
  // The end written here is inclusive, hence the minus one. length must be at least 1, which holds
  // for each range ParseRange returns.
  return "bytes " + std::to_string(start) + "-" + std::to_string(start + length - 1) + "/" +
         std::to_string(size);
}

err::Result<std::vector<ByteRange>> ParseRange(std::string_view header, uint64_t size) {
  std::vector<ByteRange> out;
  if (header.empty()) return out;
  constexpr std::string_view kPrefix = "bytes=";
  if (!header.starts_with(kPrefix)) return err::Fail(ErrInvalidRange);
  header.remove_prefix(kPrefix.size());
  bool no_overlap = false;
  size_t count = 0;
  while (true) {
    size_t comma = header.find(',');
    std::string_view item = TrimSpace(header.substr(0, comma));
    if (!item.empty()) {
      if (++count > 1000) return err::Fail(ErrInvalidRange);  // hostile lists
      size_t dash = item.find('-');
      if (dash == std::string_view::npos) return err::Fail(ErrInvalidRange);
      std::string_view start = TrimSpace(item.substr(0, dash)), end = TrimSpace(item.substr(dash + 1));
      ByteRange r;
      if (start.empty()) {  // suffix: the last N bytes
        auto n = ParseCount(end);
        if (!n) return err::Fail(ErrInvalidRange);
        if (*n == 0 || size == 0) {
          no_overlap = true;
        } else {
          uint64_t len = std::min(*n, size);
          r.start = size - len;
          r.length = len;
          out.push_back(r);
        }
      } else {
        auto s = ParseCount(start);
        if (!s) return err::Fail(ErrInvalidRange);
        if (*s >= size) {
          no_overlap = true;
        } else {
          r.start = *s;
          if (end.empty()) {
            r.length = size - r.start;
          } else {
            auto e = ParseCount(end);
            if (!e || *e < r.start) return err::Fail(ErrInvalidRange);
            // size is at least 1 here because start is below it, so size - 1 cannot wrap. For
            // 100-999 of 200 bytes, last is 199 and length is 100.
            uint64_t last = std::min(*e, size - 1);
            r.length = last - r.start + 1;
          }
          out.push_back(r);
        }
      }
    }
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  // A list holding only blanks, such as "bytes=,", leaves no_overlap false and returns no ranges
  // without an error.
  if (no_overlap && out.empty()) return err::Fail(ErrRangeNotSatisfiable);
  return out;
}

std::vector<ByteRange> RangesToSend(std::vector<ByteRange> asked, uint64_t size) {
  if (asked.size() > kMaxRanges) return {};
  uint64_t total = 0;
  for (const auto& rg : asked) total += rg.length;  // each within the body: no overflow
  if (total > size) return {};
  std::vector<ByteRange> sorted = asked;
  std::sort(sorted.begin(), sorted.end(),
            [](const ByteRange& a, const ByteRange& b) { return a.start < b.start; });
  std::vector<ByteRange> merged;
  for (const auto& rg : sorted) {
    if (!merged.empty() && rg.start < merged.back().start + merged.back().length) {
      ByteRange& last = merged.back();
      // The max handles a nested range: 10-19 inside 0-99 must leave the length at 100.
      last.length = std::max(last.start + last.length, rg.start + rg.length) - last.start;
    } else {
      merged.push_back(rg);
    }
  }
  // Equal counts mean nothing was merged, so the order asked for is returned instead of the sorted
  // one.
  return merged.size() == asked.size() ? asked : merged;
}

}  // namespace http
