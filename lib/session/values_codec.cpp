/*
 * Packs session values into a flat byte string and reads them back. Writing appends to one string
 * through the Put helpers; reading goes through a single Reader whose position moves past each
 * field, with ReadValue choosing the payload by its type byte. The two sides mirror each other
 * field by field, so a change to one needs the same change in the other. The first failure ends
 * decoding, and no partial map is returned.
 */
#include "session/values_codec.hpp"

#include <bit>
#include <cstring>

namespace session {
namespace {

constexpr uint8_t kFormat = 1;

// These numbers are stored in cookies, so renumbering one makes values already written fail or
// decode as another type.
enum Tag : uint8_t { kInt32 = 1, kInt64 = 2, kBool = 3, kDouble = 4, kString = 5 };

void PutU32(std::string& out, uint32_t v) {
  // The highest byte goes first: 258 is written as 0, 0, 1, 2.
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(v >> shift & 0xFF);
}

void PutU64(std::string& out, uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>(v >> shift & 0xFF);
}

void PutBytes(std::string& out, std::string_view bytes) {
  PutU32(out, static_cast<uint32_t>(bytes.size()));
  out += bytes;
}

// A cursor over bytes it does not own, which must outlive it. pos_ never passes the end, which
// keeps the subtraction in remaining() from wrapping.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  bool done() const { return pos_ == bytes_.size(); }
  size_t pos() const { return pos_; }
  size_t remaining() const { return bytes_.size() - pos_; }

  err::Result<uint64_t> Uint(size_t width) {
    // Checked before anything is consumed, so the reported offset is where the field starts.
    if (remaining() < width) return err::Fail(Fail("truncated"));
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i) v = v << 8 | static_cast<uint8_t>(bytes_[pos_++]);
    return v;
  }

  err::Result<std::string> Bytes() {
    auto len = Uint(4);
    if (!len) return err::Fail(len.error());
    // Comparing with what remains avoids the sum pos_ + len, and it happens before the copy
    // allocates.
    if (*len > remaining()) return err::Fail(Fail("length " + std::to_string(*len) + " beyond the data"));
    std::string out(bytes_.substr(pos_, *len));
    pos_ += *len;
    return out;
  }

  err::Error Fail(const std::string& what) const {
    return err::Error(err::Code::kInvalidArgument,
                      "session values: " + what + " at byte " + std::to_string(pos_));
  }

 private:
  std::string_view bytes_;
  size_t pos_ = 0;
};

err::Result<Value> ReadValue(Reader& in) {
  auto tag = in.Uint(1);
  if (!tag) return err::Fail(tag.error());
  switch (*tag) {
    case kInt32: {
      auto v = in.Uint(4);
      if (!v) return err::Fail(v.error());
      // Goes through uint32_t to keep the bit pattern: four 0xFF bytes read back as -1.
      return Value(static_cast<int32_t>(static_cast<uint32_t>(*v)));
    }
    case kInt64: {
      auto v = in.Uint(8);
      if (!v) return err::Fail(v.error());
      return Value(static_cast<int64_t>(*v));
    }
    case kBool: {
      auto v = in.Uint(1);
      if (!v) return err::Fail(v.error());
      if (*v > 1) return err::Fail(in.Fail("bad bool " + std::to_string(*v)));
      return Value(*v == 1);
    }
    case kDouble: {
      auto v = in.Uint(8);
      if (!v) return err::Fail(v.error());
      return Value(std::bit_cast<double>(*v));
    }
    case kString: {
      auto v = in.Bytes();
      if (!v) return err::Fail(v.error());
      return Value(std::move(*v));
    }
    default:
      return err::Fail(in.Fail("unknown type " + std::to_string(*tag)));
  }
}

}  // namespace

std::string SerializeValues(const Values& values) {
  std::string out;
  out += static_cast<char>(kFormat);
  PutU32(out, static_cast<uint32_t>(values.size()));
  // The map iterates in key order, so the same entries give the same bytes whatever order they
  // were added in.
  for (const auto& [key, value] : values) {
    PutBytes(out, key);
    std::visit(
        [&out](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          // The tests are for the exact type, because int32_t, int64_t and bool convert to each
          // other; the last branch is left for the string.
          if constexpr (std::is_same_v<T, int32_t>) {
            out += static_cast<char>(kInt32);
            PutU32(out, static_cast<uint32_t>(v));
          } else if constexpr (std::is_same_v<T, int64_t>) {
            out += static_cast<char>(kInt64);
            PutU64(out, static_cast<uint64_t>(v));
          } else if constexpr (std::is_same_v<T, bool>) {
            out += static_cast<char>(kBool);
            out += static_cast<char>(v ? 1 : 0);
          } else if constexpr (std::is_same_v<T, double>) {
            out += static_cast<char>(kDouble);
            PutU64(out, std::bit_cast<uint64_t>(v));
          } else {
            out += static_cast<char>(kString);
            PutBytes(out, v);
          }
        },
        value);
  }
  return out;
}

err::Result<Values> DeserializeValues(std::string_view bytes) {
  Reader in(bytes);
  auto format = in.Uint(1);
  if (!format) return err::Fail(format.error());
  if (*format != kFormat)
    return err::Fail(err::Code::kInvalidArgument,
                     "session values: unknown format " + std::to_string(*format));
  // With 12 bytes left after this field, a count of 2 can pass and 3 is refused before the loop
  // starts.
  auto count = in.Uint(4);
  if (!count) return err::Fail(count.error());
  // The smallest entry (empty key, bool) takes 6 bytes: a larger count is a lie.
  if (*count > in.remaining() / 6)
    return err::Fail(in.Fail("count " + std::to_string(*count) + " beyond the data"));
  Values values;
  for (uint64_t i = 0; i < *count; ++i) {
    auto key = in.Bytes();
    if (!key) return err::Fail(key.error());
    auto value = ReadValue(in);
    if (!value) return err::Fail(value.error());
    // emplace keeps the first entry and reports false for a key that is already there.
    if (!values.emplace(std::move(*key), std::move(*value)).second) return err::Fail(in.Fail("repeated key"));
  }
  if (!in.done()) return err::Fail(in.Fail("trailing data"));
  return values;
}

}  // namespace session
