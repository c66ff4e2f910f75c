#pragma once
// Range headers ("bytes=0-99,200-").
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"

namespace http {

struct ByteRange {
  uint64_t start = 0;
  uint64_t length = 0;
  std::string ContentRange(uint64_t size) const;  // "bytes 0-99/1000"
};

// A Range header that is not a list of byte ranges. The texts are the 416
// answers' bodies.
inline const err::Error ErrInvalidRange{err::Code::kInvalidArgument, "invalid range"};
// Every range of the header starts past the end of the body.
inline const err::Error ErrRangeNotSatisfiable{err::Code::kInvalidArgument,
                                               "invalid range: failed to overlap"};

// The ranges of a Range header for a body of size bytes; an empty header gives
// no ranges. Ranges starting past the end are dropped; if none is left the
// error is ErrRangeNotSatisfiable.
err::Result<std::vector<ByteRange>> ParseRange(std::string_view header, uint64_t size);

// More ranges than this in one request are answered with the whole file.
inline constexpr size_t kMaxRanges = 50;

// The parts to send for the ranges asked of a body of size bytes; none
// means the whole body (200). Too many ranges, or ranges that add up to more
// than the body, get the whole body, as an answer many times the file's size
// costs the server and gains the client nothing. Ranges that overlap are
// merged (into the order of their starts); otherwise the order is kept.
std::vector<ByteRange> RangesToSend(std::vector<ByteRange> asked, uint64_t size);

}  // namespace http
