// JavaScript, in <script> and in event handler attributes: strings, template
// literals, regular expressions, comments, and whether a '/' in code starts a
// regular expression or divides.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "html/context_internal.hpp"

namespace html::detail {
namespace {

// Words after which an operand is expected, so a '/' behind them opens a regular expression:
// `return /x/` against `total / x`. Only an exact, case-sensitive match of the whole word counts.
bool IsRegexpKeyword(std::string_view w) {
  static constexpr std::array<std::string_view, 14> words = {
      "return", "typeof", "case",   "do",    "else",  "in",    "instanceof",
      "new",    "void",   "delete", "throw", "yield", "await", "of"};
  return std::find(words.begin(), words.end(), w) != words.end();
}

// Each step moves c on from s[i] and returns where the next one starts.
err::Result<std::size_t> SlashInCode(Context& c, std::string_view s, std::size_t i) {
  if (i + 1 < s.size() && s[i + 1] == '/') {
    c.js = Js::LineComment;
    return i + 2;
  }
  if (i + 1 < s.size() && s[i + 1] == '*') {
    c.js = Js::BlockComment;
    return i + 2;
  }
  if (c.slash == JsSlash::Regexp) {
    c.js = Js::Regexp;
    return i + 1;
  }
  if (c.slash == JsSlash::Divide) {
    // A division needs a right operand, so the next '/' opens a regular expression, as in `a /
    // /b/`.
    c.slash = JsSlash::Regexp;
    return i + 1;
  }
  // Guessing here could take code for a literal, or a literal for code, in everything that
  // follows.
  return Bad("'/' could start a division or a regular expression");
}

err::Result<std::size_t> StepInCode(Context& c, std::string_view s, std::size_t i) {
  const char ch = s[i];
  if (ch == '"' || ch == '\'' || ch == '`') {
    c.js = ch == '"' ? Js::DqString : ch == '\'' ? Js::SqString : Js::Template;
  } else if (ch == '/') {
    return SlashInCode(c, s, i);
  } else if (IsIdent(ch)) {
    // The word is read whole before it is compared, so `returned` is not taken for `return`.
    // Digits pass here too: after `10` a '/' divides.
    const std::size_t start = i;
    while (i < s.size() && IsIdent(s[i])) ++i;
    c.slash = IsRegexpKeyword(s.substr(start, i - start)) ? JsSlash::Regexp : JsSlash::Divide;
    return i;
  } else if (ch == ')' || ch == ']') {
    c.slash = JsSlash::Divide;
  } else if (!IsSpace(ch)) {
    // Other punctuation, such as '=' or '(', leaves an operand expected. White space changes
    // nothing, so the '/' in `a  / b` still divides.
    c.slash = JsSlash::Regexp;
  }
  return i + 1;
}

err::Result<std::size_t> StepInString(Context& c, std::string_view s, std::size_t i) {
  const char quote = c.js == Js::DqString ? '"' : c.js == Js::SqString ? '\'' : '`';
  if (s[i] == '\\') {
    // A backslash and the character after it are skipped as a pair, so `\"` does not close the
    // string. Nothing in c records a half-read pair, so one cut off by the end of s is refused.
    if (i + 1 >= s.size()) return Bad("text ends inside a JavaScript escape sequence");
    return i + 2;
  }
  if (s[i] == quote) c.js = Js::Code, c.slash = JsSlash::Divide;
  return i + 1;
}

err::Result<std::size_t> StepInRegexp(Context& c, std::string_view s, std::size_t i) {
  if (s[i] == '\\') {
    if (i + 1 >= s.size()) return Bad("text ends inside a JavaScript escape sequence");
    return i + 2;
  }
  if (s[i] == '[') {
    // A '/' inside a class does not end the literal, as in `/[/]/`. An escape moves two places and
    // may step past the end: in `[a\` (size 3) i goes 1, 2, 4, hence the >= below.
    ++i;
    while (i < s.size() && s[i] != ']') i += s[i] == '\\' ? 2 : 1;
    if (i >= s.size()) return Bad("text ends inside a regular expression character class");
    return i + 1;
  }
  // Flags after the closing '/' are then read as a word by StepInCode, which leaves Divide in
  // place.
  if (s[i] == '/') c.js = Js::Code, c.slash = JsSlash::Divide;
  return i + 1;
}

// Skips a comment to its end; the whole text when it does not end in it.
std::size_t StepInComment(Context& c, std::string_view s, std::size_t i, std::string_view end) {
  const auto at = s.find(end, i);
  // c.js stays a comment state, so the next call goes on looking for the end.
  if (at == std::string_view::npos) return s.size();
  c.js = Js::Code;
  return at + end.size();
}

err::Result<std::size_t> StepJs(Context& c, std::string_view s, std::size_t i) {
  switch (c.js) {
    case Js::Code:
      return StepInCode(c, s, i);
    case Js::DqString:
    case Js::SqString:
    case Js::Template:
      return StepInString(c, s, i);
    case Js::Regexp:
      return StepInRegexp(c, s, i);
    case Js::LineComment:
      return StepInComment(c, s, i, "\n");
    case Js::BlockComment:
      return StepInComment(c, s, i, "*/");
  }
  return s.size();
}

}  // namespace

// c carries the state from one piece of text to the next, so a string left open in one goes on in
// the following. Each step returns more than i, which ends the loop. On failure c keeps the
// changes made up to that point.
err::Result<void> AdvanceJs(Context& c, std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto next = StepJs(c, s, i);
    if (!next) return err::Fail(next.error());
    i = *next;
  }
  return {};
}

err::Result<OutputPlan> JsPlan(Context c, Outer outer) {
  switch (c.js) {
    case Js::Code:
      // The printed value is itself an operand, so a '/' in the text after it divides. In the
      // other states the output leaves c unchanged.
      c.slash = JsSlash::Divide;
      return OutputPlan{{Inner::JsValue, outer}, c};
    case Js::DqString:
    case Js::SqString:
      return OutputPlan{{Inner::JsString, outer}, c};
    case Js::Regexp:
      return OutputPlan{{Inner::JsRegexp, outer}, c};
    case Js::LineComment:
    case Js::BlockComment:
      return OutputPlan{{Inner::Drop, outer}, c};
    case Js::Template:
      break;
  }
  return Bad("output inside a JavaScript template literal is not supported");
}

std::string JsPart(const Context& c) {
  switch (c.js) {
    case Js::Code:
      // Where a '/' would start a regular expression, and where it would divide.
      if (c.slash == JsSlash::Regexp) return " (where an expression may start)";
      if (c.slash == JsSlash::Divide) return " (after an expression)";
      // Neither is settled; a '/' here is what SlashInCode refuses, unless it opens a comment.
      return "";
    case Js::DqString:
    case Js::SqString:
      return " (in a string)";
    case Js::Template:
      return " (in a template literal)";
    case Js::Regexp:
      return " (in a regular expression)";
    case Js::LineComment:
    case Js::BlockComment:
      return " (in a comment)";
  }
  return "";
}

}  // namespace html::detail
