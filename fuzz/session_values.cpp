// The session values deserializer: bytes that passed the cookie's tag are
// still decoded as if hostile. Whatever decodes must survive a round trip.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.hpp"
#include "session/values_codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto values = session::DeserializeValues(bytes);
  if (!values) {
    FUZZ_CHECK(values.error().text().starts_with("session values: "), "errors name the codec");
    return 0;
  }
  // Compared as bytes: a NaN double never equals itself.
  const std::string once = session::SerializeValues(*values);
  FUZZ_CHECK(once.size() <= size, "encoding is never longer than what decoded");
  auto again = session::DeserializeValues(once);
  FUZZ_CHECK(again.has_value(), "an encoding decodes");
  FUZZ_CHECK(again->size() == values->size(), "entries survive");
  FUZZ_CHECK(session::SerializeValues(*again) == once, "the round trip is stable");
  for (const auto& [key, value] : *values) {
    auto it = again->find(key);
    FUZZ_CHECK(it != again->end() && it->second.index() == value.index(), "types survive");
  }
  return 0;
}
