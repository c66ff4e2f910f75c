#pragma once
// Range headers ("bytes=0-99,200-") and HTTP dates.
#include <cstdint>
#include <ctime>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace http {

struct ByteRange {
  uint64_t start = 0;
  uint64_t length = 0;
  std::string ContentRange(uint64_t size) const;  // "bytes 0-99/1000"
};

enum class RangeError { kInvalid, kNoOverlap };

// The ranges of a Range header for a body of size bytes; an empty header gives
// no ranges. Ranges starting past the end are dropped; if none is left the
// error is kNoOverlap.
std::expected<std::vector<ByteRange>, RangeError> ParseRange(std::string_view header, uint64_t size);

// IMF-fixdate, RFC 850 and asctime forms; nullopt otherwise.
std::optional<time_t> ParseHttpDate(std::string_view text);

}  // namespace http
