/*
 * Escapes text for URL queries, HTML and plain-text mail. The query escaper works on single bytes,
 * while the HTML and quoting functions step through the text with utf8::Decode, whose size of at
 * least 1 guarantees that their loops end. The two HTML functions share one loop and differ in
 * whether NUL and invalid bytes are copied or replaced.
 */
#include "text/escape.hpp"

#include <cstdint>

#include "text/utf8.hpp"

namespace text {
namespace {

// What becomes of NUL and of bytes that are not valid UTF-8.
enum class Bytes { Keep, Replace };

// An empty view means that c needs no entity, which is what the caller tests for.
std::string_view HtmlEntity(char32_t c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&#34;";
    case '\'':
      return "&#39;";
    default:
      return {};
  }
}

// Decoding never splits a valid sequence, and the five characters are ASCII,
// so with Bytes::Keep this is a byte-by-byte escape.
void AppendHtmlEscaped(std::string_view text, std::string& out, Bytes bytes) {
  for (std::size_t i = 0; i < text.size();) {
    const auto r = utf8::Decode(text, i);
    if (const auto entity = HtmlEntity(r.code); !entity.empty())
      out += entity;
    else if (bytes == Bytes::Replace && (r.code == 0 || !r.valid))
      utf8::Append(out, utf8::kReplacement);
    else
      out.append(text.substr(i, r.size));
    i += r.size;
  }
}

}  // namespace

std::string QueryEscape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // The unsigned type keeps c >> 4 within 0 to 15 for bytes from 0x80 up: 0xC3 gives the indices
  // 12 and 3, hence %C3.
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendHtmlEscaped(text, out, Bytes::Keep);
  return out;
}

void HtmlEscapeUtf8(std::string_view text, std::string& out) { AppendHtmlEscaped(text, out, Bytes::Replace); }

bool IsControl(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

bool HasControl(std::string_view text) { return utf8::AnyCharacter(text, IsControl); }

std::string QuotedPlain(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto hex = [](std::string& out, std::uint32_t v) {
    std::string digits;
    do {
      digits.insert(digits.begin(), kHex[v & 15]);
      v >>= 4;
    } while (v != 0);
    out += digits;
  };
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const auto rune = utf8::Decode(text, i);
    if (!rune.valid) {
      out += "\\x{";
      // rune.code is U+FFFD here, so the digits come from the byte itself, made unsigned so that
      // 0xFF prints as ff.
      hex(out, static_cast<unsigned char>(text[i]));
      out += '}';
    } else if (rune.code == '"' || rune.code == '\\') {
      out += '\\';
      out += static_cast<char>(rune.code);
    } else if (rune.code == '\n') {
      out += "\\n";
    } else if (rune.code == '\r') {
      out += "\\r";
    } else if (rune.code == '\t') {
      out += "\\t";
    } else if (IsControl(rune.code)) {
      // IsControl also holds for \n, \r and \t, so their short forms have to be tested first.
      out += "\\u{";
      hex(out, rune.code);
      out += '}';
    } else {
      out.append(text.substr(i, rune.size));
    }
    i += rune.size;
  }
  return out + '"';
}

std::string QuotedLine(std::string_view text) { return "\n\n    " + QuotedPlain(text) + "\n\n"; }

}  // namespace text
