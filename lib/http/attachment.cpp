/*
 * Writes a download's name twice in one pass over its bytes, once with underscores and once
 * percent-encoded.
 */
#include "http/attachment.hpp"

namespace http {
namespace {

bool IsPlain(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '_';
}

}  // namespace

std::string AttachmentDisposition(std::string_view filename) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string ascii, encoded;
  // Unsigned, so that bytes from 0x80 up give a valid index into kHex: "é" (C3 A9) becomes "__"
  // and "%C3%A9".
  for (const unsigned char c : filename) {
    ascii += IsPlain(c) ? static_cast<char>(c) : '_';
    if (IsPlain(c)) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 0xf];
    }
  }
  return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + encoded;
}

}  // namespace http
