/*
 * Converts between bytes and hex text, two digits to a byte with the high half first; encoding
 * writes lower case. Decoding returns no partial output when it fails.
 */
#include "crypto/hex.hpp"

#include "text/number.hpp"

namespace crypto {

using text::HexDigitValue;  // by its own name: DecodeHex's argument is called text

err::Result<std::string> DecodeHex(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 2);
  // Bad digits are reported before an odd length, at the first offending offset.
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    int hi = HexDigitValue(text[i]);
    int lo = HexDigitValue(text[i + 1]);
    if (hi < 0)
      return err::Fail(err::Code::kInvalidArgument, "invalid hex byte at input byte " + std::to_string(i));
    if (lo < 0)
      return err::Fail(err::Code::kInvalidArgument,
                       "invalid hex byte at input byte " + std::to_string(i + 1));
    out += static_cast<char>(hi << 4 | lo);
  }
  if (text.size() % 2 != 0) {
    // The loop leaves the last character of an odd-length text unread: "4fg" fails here as a bad
    // digit at byte 2, while "4fa" gets ErrOddLengthHex.
    if (HexDigitValue(text.back()) < 0)
      return err::Fail(err::Code::kInvalidArgument,
                       "invalid hex byte at input byte " + std::to_string(text.size() - 1));
    return err::Fail(ErrOddLengthHex);
  }
  return out;
}

std::string EncodeHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The bytes are read as unsigned so that b >> 4 stays within 0 to 15 from 0x80 up, as an index
  // into kDigits must.
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

}  // namespace crypto
