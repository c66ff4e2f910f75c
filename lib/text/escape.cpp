#include "text/escape.hpp"

#include "text/utf8.hpp"

namespace text {
namespace {

// What becomes of NUL and of bytes that are not valid UTF-8.
enum class Bytes { Keep, Replace };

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

}  // namespace text
