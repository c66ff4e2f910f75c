/*
 * Scans the source once from left to right, cutting it at the delimiters and counting newlines so
 * that each token carries its starting line. Trim marks are applied here too: one at the opening
 * side shortens the text before it, one at the closing side sets a flag for the text after it.
 */
#include "html/lexer.hpp"

#include <algorithm>

namespace html {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

int Lines(std::string_view s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

// End of an output or tag: the closing delimiter outside any quoted string.
std::size_t FindClose(std::string_view s, std::size_t from, char second) {
  char quote = 0;
  for (std::size_t i = from; i < s.size(); ++i) {
    const char c = s[i];
    // A backslash skips the next character, so an escaped quote does not end the string, and a }}
    // inside quotes does not end the output.
    if (quote) {
      if (c == '\\')
        ++i;
      else if (c == quote)
        quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == second && i + 1 < s.size() && s[i + 1] == '}') {
      return i;
    }
  }
  return std::string_view::npos;
}

}  // namespace

std::expected<std::vector<Token>, LexError> Lex(std::string_view src) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  int line = 1;
  bool trim_next = false;
  while (i <= src.size()) {
    std::size_t open = src.find('{', i);
    while (open != std::string_view::npos &&
           (open + 1 >= src.size() || (src[open + 1] != '{' && src[open + 1] != '%' && src[open + 1] != '#')))
      open = src.find('{', open + 1);
    std::string_view text = src.substr(i, (open == std::string_view::npos ? src.size() : open) - i);
    int text_line = line;
    line += Lines(text);
    if (trim_next) {
      // The token's line moves past trimmed newlines: if two of them stand between -%} and the
      // text, the text is reported two lines further down.
      const auto kept = std::find_if_not(text.begin(), text.end(), IsSpace) - text.begin();
      text_line += Lines(text.substr(0, kept));
      text.remove_prefix(kept);
      trim_next = false;
    }
    // A '-' right after the opener is a trim mark, not a sign: {{-1}} prints 1 and {{ -1 }} prints
    // -1.
    const bool trim_prev = open != std::string_view::npos && open + 2 < src.size() && src[open + 2] == '-';
    if (trim_prev) {
      while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
    }
    if (!text.empty()) tokens.push_back({Token::Kind::Text, std::string(text), text_line});
    if (open == std::string_view::npos) break;

    const char kind = src[open + 1];
    const std::size_t inner = open + 2 + (trim_prev ? 1 : 0);
    const int start_line = line;
    std::size_t close;
    if (kind == '#') {
      // Quotes mean nothing in a comment, so an apostrophe there cannot hide its end.
      close = src.find("#}", inner);
    } else {
      close = FindClose(src, inner, kind == '{' ? '}' : '%');
    }
    if (close == std::string_view::npos) {
      const char* what = kind == '#' ? "unclosed comment" : kind == '{' ? "unclosed {{" : "unclosed {%";
      return std::unexpected(LexError{start_line, what});
    }
    std::string_view body = src.substr(inner, close - inner);
    line += Lines(src.substr(open, close + 2 - open));
    i = close + 2;
    if (!body.empty() && body.back() == '-') {
      trim_next = true;
      body.remove_suffix(1);
    }
    // Dropped only after its trim marks were handled, so {#- x -#} still trims on both sides.
    if (kind == '#') continue;
    tokens.push_back({kind == '{' ? Token::Kind::Output : Token::Kind::Tag, std::string(body), start_line});
  }
  return tokens;
}

}  // namespace html
