/*
 * Converts between bytes and base32 text through a small bit buffer: encoding adds 8 bits and
 * takes out 5 at a time, decoding adds 5 and takes out 8. Both directions use one alphabet, where
 * a digit's index is its value.
 */
#include "crypto/base32.hpp"

#include <cstdint>

namespace crypto {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

int ValueOf(char c) {
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  const size_t at = kAlphabet.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

}  // namespace

std::string Base32Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() * 8 + 4) / 5);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (unsigned char b : bytes) {
    // Older bits may shift off the top of the buffer, since at most 12 are ever pending.
    buffer = (buffer << 8) | b;
    bits += 8;
    while (bits >= 5) {
      out += kAlphabet[(buffer >> (bits - 5)) & 31];
      bits -= 5;
    }
  }
  // The leftover bits go to the top of a last digit: 0xFF gives 31, then its remaining 111 becomes
  // 28, so "74".
  if (bits > 0) out += kAlphabet[(buffer << (5 - bits)) & 31];
  return out;
}

std::optional<std::string> Base32Decode(std::string_view text) {
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  size_t digits = 0;
  for (char c : text) {
    if (c == '=' || c == ' ' || c == '-') continue;
    const int v = ValueOf(c);
    if (v < 0) return std::nullopt;
    ++digits;
    buffer = (buffer << 5) | static_cast<std::uint32_t>(v);
    bits += 5;
    if (bits >= 8) {
      out += static_cast<char>((buffer >> (bits - 8)) & 0xff);
      bits -= 8;
    }
  }
  // Encodings end after 0, 2, 4, 5 or 7 digits of a group of 8, and the
  // bits left over are zero.
  const size_t tail = digits % 8;
  if (tail == 1 || tail == 3 || tail == 6) return std::nullopt;
  if ((buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace crypto
