// Range headers and HTTP dates. The first eight bytes give the size of the
// body the ranges apply to; the rest is the header value.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "check.hpp"
#include "http/date.hpp"
#include "http/ranges.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint64_t body_size = 0;
  if (size >= 8) {
    std::memcpy(&body_size, data, 8);
    data += 8;
    size -= 8;
  }
  // Small sizes are the interesting ones more often than not.
  if (body_size & 1) body_size = (body_size >> 1) % 4096;
  std::string_view header(reinterpret_cast<const char*>(data), size);

  auto ranges = http::ParseRange(header, body_size);
  if (ranges) {
    FUZZ_CHECK(!header.empty() || ranges->empty(), "no header, no ranges");
    for (const auto& r : *ranges) {
      FUZZ_CHECK(r.length > 0, "ranges are never empty");
      FUZZ_CHECK(r.start < body_size && r.length <= body_size - r.start, "ranges lie within the body");
      (void)r.ContentRange(body_size);
    }
  }
  if (auto t = http::ParseHttpDate(header)) (void)*t;
  return 0;
}
