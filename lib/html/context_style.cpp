// CSS, in <style> and in style attributes: strings, comments and url(...).
#include <string>
#include <string_view>

#include "html/context_internal.hpp"

namespace html::detail {
namespace {

// "url(" starting at s[i], and not the end of a longer name.
bool StartsUrl(std::string_view s, std::size_t i) {
  // The length is checked before the later characters are read. "my-url(" does not match, because
  // of the '-' before it.
  return (s[i] == 'u' || s[i] == 'U') && i + 4 <= s.size() && Lower(s[i + 1]) == 'r' &&
         Lower(s[i + 2]) == 'l' && s[i + 3] == '(' &&
         (i == 0 || !(IsAlpha(s[i - 1]) || s[i - 1] == '-' || s[i - 1] == '_'));
}

}  // namespace

err::Result<void> AdvanceCss(Context& c, std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const char ch = s[i];
    switch (c.css) {
      case Css::Code:
      case Css::Url:
        // A quoted URL leaves the Url state: in url("a") the quote moves to DqString, its end to
        // Code, and the ')' is then plain code.
        if (ch == '"' || ch == '\'') {
          c.css = ch == '"' ? Css::DqString : Css::SqString, ++i;
        } else if (ch == '\\') {
          // The backslash would otherwise apply to the start of the next output or text.
          if (i + 1 >= s.size()) return Bad("text ends inside a CSS escape sequence");
          i += 2;
        } else if (c.css == Css::Url) {
          if (ch == ')') c.css = Css::Code;
          ++i;
        } else if (ch == '/' && i + 1 < s.size() && s[i + 1] == '*') {
          c.css = Css::Comment, i += 2;
        } else if (StartsUrl(s, i)) {
          c.css = Css::Url, i += 4;
        } else {
          ++i;
        }
        break;
      case Css::DqString:
      case Css::SqString:
        if (ch == '\\') {
          if (i + 1 >= s.size()) return Bad("text ends inside a CSS escape sequence");
          i += 2;
        } else {
          // An unescaped newline ends a string as its quote does.
          if (ch == (c.css == Css::DqString ? '"' : '\'') || ch == '\n') c.css = Css::Code;
          ++i;
        }
        break;
      case Css::Comment:
        if (const auto end = s.find("*/", i); end != std::string_view::npos) {
          // Comments open only from Code, so Code is the state to return to.
          c.css = Css::Code, i = end + 2;
        } else {
          i = s.size();
        }
        break;
    }
  }
  return {};
}

// Unlike JsPlan this cannot fail: each CSS state has an escaping, and in a comment the output is
// dropped. The state after the output is the one before it.
OutputPlan CssPlan(const Context& c, Outer outer) {
  switch (c.css) {
    case Css::Code:
      return {{Inner::CssValue, outer}, c};
    case Css::DqString:
    case Css::SqString:
      return {{Inner::CssString, outer}, c};
    case Css::Url:
      return {{Inner::CssUrl, outer}, c};
    case Css::Comment:
      break;
  }
  return {{Inner::Drop, outer}, c};
}

std::string CssPart(const Context& c) {
  switch (c.css) {
    case Css::Code:
      return "";
    case Css::DqString:
    case Css::SqString:
      return " (in a string)";
    case Css::Comment:
      return " (in a comment)";
    case Css::Url:
      return " (in a url())";
  }
  return "";
}

}  // namespace html::detail
