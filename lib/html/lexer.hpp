#pragma once
// Splits template source into literal text, {{ outputs }} and {% tags %};
// {# comments #} vanish. A '-' just inside a delimiter trims the white space
// on that side, as in {%- if x -%}.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace html {

struct Token {
  enum class Kind { Text, Output, Tag };
  Kind kind;
  std::string text;  // literal text, or what stands between the delimiters
  int line;          // line where the token starts
};

struct LexError {
  int line;
  std::string reason;
};

std::expected<std::vector<Token>, LexError> Lex(std::string_view source);

}  // namespace html
