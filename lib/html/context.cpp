#include "html/context.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "html/char_refs.hpp"

namespace html {
namespace {

// Literal text or an output the escaper cannot follow: the template must change.
std::unexpected<err::Error> Bad(std::string text) {
  return err::Fail(err::Code::kInvalidArgument, std::move(text));
}

constexpr std::size_t kMaxName = 64;  // longer tag or attribute names are cut for matching
// Names of a context where the branches of a condition meet inside a tag:
// an attribute whose name differs between them, and the point right after the
// condition, where a name or value in one branch might go on in the next text.
constexpr std::string_view kAmbiguousName = "\x01";
constexpr std::string_view kJoinedName = "\x02";

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsIdent(char c) {
  return IsAlpha(c) || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

void AppendName(std::string& name, char c) {
  if (name.size() < kMaxName) name += Lower(c);
}

Element ElementNamed(std::string_view name) {
  if (name == "script") return Element::Script;
  if (name == "style") return Element::Style;
  if (name == "title") return Element::Title;
  if (name == "textarea") return Element::Textarea;
  return Element::None;
}

std::string_view ElementName(Element e) {
  switch (e) {
    case Element::Script:
      return "script";
    case Element::Style:
      return "style";
    case Element::Title:
      return "title";
    case Element::Textarea:
      return "textarea";
    case Element::None:
      break;
  }
  return "";
}

AttrKind KindOf(std::string_view name) {
  if (name == kAmbiguousName) return AttrKind::None;
  if (name.starts_with("data-")) name.remove_prefix(5);
  if (const auto colon = name.find(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
  if (name.starts_with("on")) return AttrKind::Js;
  if (name == "style") return AttrKind::Css;
  static constexpr std::array<std::string_view, 19> urls = {
      "href",     "src",     "action",   "formaction", "poster", "cite",     "background",
      "codebase", "data",    "longdesc", "usemap",     "icon",   "manifest", "profile",
      "classid",  "archive", "srcset",   "ping",       "xmlns"};
  if (std::find(urls.begin(), urls.end(), name) != urls.end()) return AttrKind::Url;
  if (name.find("src") != std::string_view::npos || name.find("uri") != std::string_view::npos ||
      name.find("url") != std::string_view::npos)
    return AttrKind::Url;
  return AttrKind::Plain;
}

Context ContentOf(Element e) {
  Context c;
  c.element = e;
  switch (e) {
    case Element::Script:
      c.state = State::Script;
      break;
    case Element::Style:
      c.state = State::Style;
      break;
    case Element::Title:
    case Element::Textarea:
      c.state = State::Rcdata;
      break;
    case Element::None:
      break;
  }
  return c;
}

Context CloseTag(const Context& c) { return c.end_tag ? Context{} : ContentOf(c.element); }

Context InTag(const Context& c) {
  Context n;
  n.state = State::Tag;
  n.element = c.element;
  n.end_tag = c.end_tag;
  return n;
}

Context StartValue(const Context& c, Delim d) {
  Context n = InTag(c);
  n.state = State::AttrValue;
  n.attr = KindOf(c.pending);
  n.delim = d;
  return n;
}

Context EndTagName() {
  Context n;
  n.state = State::TagName;
  n.end_tag = true;
  return n;
}

// Position of "</name" closing raw text, from i; npos when absent.
std::size_t FindEndTag(std::string_view s, std::size_t i, std::string_view name) {
  for (auto p = s.find("</", i); p != std::string_view::npos; p = s.find("</", p + 1)) {
    const std::size_t after = p + 2 + name.size();
    if (after > s.size()) return std::string_view::npos;
    bool same = true;
    for (std::size_t k = 0; k < name.size(); ++k) same = same && Lower(s[p + 2 + k]) == name[k];
    if (same && (after == s.size() || IsSpace(s[after]) || s[after] == '/' || s[after] == '>')) return p;
  }
  return std::string_view::npos;
}

bool IsRegexpKeyword(std::string_view w) {
  static constexpr std::array<std::string_view, 14> words = {
      "return", "typeof", "case",   "do",    "else",  "in",    "instanceof",
      "new",    "void",   "delete", "throw", "yield", "await", "of"};
  return std::find(words.begin(), words.end(), w) != words.end();
}

// Moves the JavaScript state over s; kInvalidArgument when s cannot be followed.
err::Result<void> AdvanceJs(Context& c, std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const char ch = s[i];
    switch (c.js) {
      case Js::Code:
        if (ch == '"' || ch == '\'' || ch == '`') {
          c.js = ch == '"' ? Js::DqString : ch == '\'' ? Js::SqString : Js::Template;
          ++i;
        } else if (ch == '/') {
          if (i + 1 < s.size() && s[i + 1] == '/') {
            c.js = Js::LineComment, i += 2;
          } else if (i + 1 < s.size() && s[i + 1] == '*') {
            c.js = Js::BlockComment, i += 2;
          } else if (c.slash == JsSlash::Regexp) {
            c.js = Js::Regexp, ++i;
          } else if (c.slash == JsSlash::Divide) {
            c.slash = JsSlash::Regexp, ++i;
          } else {
            return Bad("'/' could start a division or a regular expression");
          }
        } else if (IsIdent(ch)) {
          const std::size_t start = i;
          while (i < s.size() && IsIdent(s[i])) ++i;
          c.slash = IsRegexpKeyword(s.substr(start, i - start)) ? JsSlash::Regexp : JsSlash::Divide;
        } else if (ch == ')' || ch == ']') {
          c.slash = JsSlash::Divide, ++i;
        } else if (IsSpace(ch)) {
          ++i;
        } else {
          c.slash = JsSlash::Regexp, ++i;
        }
        break;
      case Js::DqString:
      case Js::SqString:
      case Js::Template: {
        const char quote = c.js == Js::DqString ? '"' : c.js == Js::SqString ? '\'' : '`';
        if (ch == '\\') {
          if (i + 1 >= s.size()) return Bad("text ends inside a JavaScript escape sequence");
          i += 2;
        } else {
          if (ch == quote) c.js = Js::Code, c.slash = JsSlash::Divide;
          ++i;
        }
        break;
      }
      case Js::Regexp:
        if (ch == '\\') {
          if (i + 1 >= s.size()) return Bad("text ends inside a JavaScript escape sequence");
          i += 2;
        } else if (ch == '[') {
          ++i;
          while (i < s.size() && s[i] != ']') i += s[i] == '\\' ? 2 : 1;
          if (i >= s.size()) return Bad("text ends inside a regular expression character class");
          ++i;
        } else {
          if (ch == '/') c.js = Js::Code, c.slash = JsSlash::Divide;
          ++i;
        }
        break;
      case Js::LineComment:
        if (const auto nl = s.find('\n', i); nl != std::string_view::npos) {
          c.js = Js::Code, i = nl + 1;
        } else {
          i = s.size();
        }
        break;
      case Js::BlockComment:
        if (const auto end = s.find("*/", i); end != std::string_view::npos) {
          c.js = Js::Code, i = end + 2;
        } else {
          i = s.size();
        }
        break;
    }
  }
  return {};
}

err::Result<void> AdvanceCss(Context& c, std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const char ch = s[i];
    switch (c.css) {
      case Css::Code:
      case Css::Url:
        if (ch == '"' || ch == '\'') {
          c.css = ch == '"' ? Css::DqString : Css::SqString, ++i;
        } else if (ch == '\\') {
          if (i + 1 >= s.size()) return Bad("text ends inside a CSS escape sequence");
          i += 2;
        } else if (c.css == Css::Url) {
          if (ch == ')') c.css = Css::Code;
          ++i;
        } else if (ch == '/' && i + 1 < s.size() && s[i + 1] == '*') {
          c.css = Css::Comment, i += 2;
        } else if ((ch == 'u' || ch == 'U') && i + 4 <= s.size() && Lower(s[i + 1]) == 'r' &&
                   Lower(s[i + 2]) == 'l' && s[i + 3] == '(' &&
                   (i == 0 || !(IsAlpha(s[i - 1]) || s[i - 1] == '-' || s[i - 1] == '_'))) {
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
          if (ch == (c.css == Css::DqString ? '"' : '\'') || ch == '\n') c.css = Css::Code;
          ++i;
        }
        break;
      case Css::Comment:
        if (const auto end = s.find("*/", i); end != std::string_view::npos) {
          c.css = Css::Code, i = end + 2;
        } else {
          i = s.size();
        }
        break;
    }
  }
  return {};
}

void AdvanceUrl(Context& c, std::string_view s) {
  if (c.url == UrlPart::QueryOrFrag || s.empty()) return;
  if (s.find_first_of("?#") != std::string_view::npos)
    c.url = UrlPart::QueryOrFrag;
  else if (c.url == UrlPart::None)
    c.url = UrlPart::PreQuery;
}

// Attribute values are HTML-encoded; the script, style or URL inside them is
// what the browser sees after decoding. goes_on: an output or tag follows raw
// within the value.
std::expected<void, ContextError> AdvanceValue(Context& c, std::string_view raw, bool goes_on) {
  if (c.attr == AttrKind::Plain || c.attr == AttrKind::None) return {};
  const auto s = DecodeAttributeReferences(raw, goes_on);
  if (!s) return std::unexpected(s.error());
  err::Result<void> moved;
  switch (c.attr) {
    case AttrKind::Url:
      AdvanceUrl(c, *s);
      break;
    case AttrKind::Js:
      moved = AdvanceJs(c, *s);
      break;
    case AttrKind::Css:
      moved = AdvanceCss(c, *s);
      break;
    default:
      break;
  }
  if (!moved) return std::unexpected(ContextError{0, moved.error().text()});
  return {};
}

err::Result<OutputPlan> JsPlan(Context c, Outer outer) {
  switch (c.js) {
    case Js::Code:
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

err::Result<OutputPlan> ValuePlan(Context c) {
  const bool unquoted = c.delim == Delim::Unquoted;
  const Outer outer = !unquoted ? Outer::Html : c.value_started ? Outer::Unquoted : Outer::UnquotedFirst;
  if (unquoted) c.value_started = true;
  switch (c.attr) {
    case AttrKind::Url:
      switch (c.url) {
        case UrlPart::None:
          return OutputPlan{{Inner::UrlStart, outer}, c};
        case UrlPart::PreQuery:
          return OutputPlan{{Inner::UrlPart, outer}, c};
        case UrlPart::QueryOrFrag:
          return OutputPlan{{Inner::UrlQuery, outer}, c};
        case UrlPart::Unknown:
          break;
      }
      return Bad("output in a URL whose part (path or query) depends on the branch taken");
    case AttrKind::Js:
      return JsPlan(c, outer);
    case AttrKind::Css:
      return CssPlan(c, outer);
    case AttrKind::Plain:
      return OutputPlan{{Inner::Text, outer}, c};
    case AttrKind::None:
      break;
  }
  return Bad("output in the value of an attribute whose name depends on the branch taken");
}

}  // namespace

std::expected<Context, ContextError> Advance(Context c, std::string_view text) {
  std::string joined;
  std::size_t shift = 0;  // bytes of an earlier text put in front of this one
  if (c.state == State::TagOpen) {
    shift = c.pending.size();
    joined = c.pending;
    joined += text;
    text = joined;
    c = Context{};
  }
  const auto fail = [&](std::size_t at, std::string reason) {
    return std::unexpected(ContextError{at > shift ? at - shift : 0, std::move(reason)});
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const char ch = text[i];
    switch (c.state) {
      case State::Text:
      case State::TagOpen: {
        const auto lt = text.find('<', i);
        if (lt == std::string_view::npos) {
          i = text.size();
          break;
        }
        const std::string_view rest = text.substr(lt);
        if (rest == "<" || rest == "</" || rest == "<!" || rest == "<!-") {
          c.state = State::TagOpen, c.pending = std::string(rest), i = text.size();
        } else if (rest.starts_with("<!--")) {
          c.state = State::Comment, i = lt + 4;
        } else if (rest[1] == '!' || rest[1] == '?') {
          c.state = State::Declaration, i = lt + 2;
        } else if (rest[1] == '/') {
          if (IsAlpha(rest[2]))
            c = EndTagName();
          else
            c.state = State::Declaration;
          i = lt + 2;
        } else if (IsAlpha(rest[1])) {
          c = Context{}, c.state = State::TagName, i = lt + 1;
        } else {
          i = lt + 1;
        }
        break;
      }
      case State::TagName:
        while (i < text.size() && !IsSpace(text[i]) && text[i] != '/' && text[i] != '>')
          AppendName(c.pending, text[i++]);
        if (i == text.size()) break;
        c.element = c.end_tag ? Element::None : ElementNamed(c.pending);
        c.pending.clear();
        c.state = State::Tag;
        break;
      case State::Tag:
        if (IsSpace(ch) || ch == '/') {
          ++i;
        } else if (ch == '>') {
          c = CloseTag(c), ++i;
        } else {
          c.state = State::AttrName, c.pending.clear(), AppendName(c.pending, ch), ++i;
        }
        break;
      case State::AttrName:
        while (i < text.size() && !IsSpace(text[i]) && text[i] != '/' && text[i] != '>' && text[i] != '=')
          AppendName(c.pending, text[i++]);
        if (i == text.size()) break;
        if (text[i] == '=')
          c.state = State::BeforeValue, ++i;
        else
          c.state = State::AfterName;
        break;
      case State::AfterName:
        if (c.pending == kJoinedName) {
          if (IsSpace(ch)) {
            c.pending = std::string(kAmbiguousName), ++i;
          } else if (ch == '>') {
            c = CloseTag(c), ++i;
          } else if (ch == '/') {
            c = InTag(c), ++i;
          } else {
            return fail(i, "a condition that ends inside a tag must be followed by a space, '/' or '>'");
          }
        } else if (IsSpace(ch)) {
          ++i;
        } else if (ch == '=') {
          c.state = State::BeforeValue, ++i;
        } else if (ch == '>') {
          c = CloseTag(c), ++i;
        } else if (ch == '/') {
          c = InTag(c), ++i;
        } else {
          c.state = State::AttrName, c.pending.clear(), AppendName(c.pending, ch), ++i;
        }
        break;
      case State::BeforeValue:
        if (IsSpace(ch)) {
          ++i;
        } else if (ch == '"' || ch == '\'') {
          c = StartValue(c, ch == '"' ? Delim::Double : Delim::Single), ++i;
        } else if (ch == '>') {
          c = CloseTag(c), ++i;
        } else {
          c = StartValue(c, Delim::Unquoted);
        }
        break;
      case State::AttrValue: {
        const std::size_t end = c.delim == Delim::Double   ? text.find('"', i)
                                : c.delim == Delim::Single ? text.find('\'', i)
                                                           : text.find_first_of(" \t\n\r\f>", i);
        const std::size_t stop = end == std::string_view::npos ? text.size() : end;
        if (stop > i) {
          if (c.delim == Delim::Unquoted) c.value_started = true;
          if (auto moved = AdvanceValue(c, text.substr(i, stop - i), end == std::string_view::npos); !moved)
            return fail(i + moved.error().offset, moved.error().reason);
        }
        if (end == std::string_view::npos) {
          i = text.size();
          break;
        }
        c = c.delim == Delim::Unquoted && text[end] == '>' ? CloseTag(c) : InTag(c);
        i = end + 1;
        break;
      }
      case State::Rcdata:
      case State::Script:
      case State::Style: {
        const std::string_view name = ElementName(c.element);
        const auto end = FindEndTag(text, i, name);
        const std::size_t stop = end == std::string_view::npos ? text.size() : end;
        err::Result<void> moved;
        if (c.state == State::Script)
          moved = AdvanceJs(c, text.substr(i, stop - i));
        else if (c.state == State::Style)
          moved = AdvanceCss(c, text.substr(i, stop - i));
        if (!moved) return fail(i, moved.error().text());
        if (end == std::string_view::npos) {
          i = text.size();
        } else {
          c = EndTagName(), i = end + 2 + name.size();
        }
        break;
      }
      case State::Comment:
        if (const auto end = text.find("-->", i); end != std::string_view::npos) {
          c = Context{}, i = end + 3;
        } else {
          i = text.size();
        }
        break;
      case State::Declaration:
        if (const auto end = text.find('>', i); end != std::string_view::npos) {
          c = Context{}, i = end + 1;
        } else {
          i = text.size();
        }
        break;
    }
  }
  return c;
}

err::Result<OutputPlan> PlanOutput(const Context& c) {
  switch (c.state) {
    case State::Text:
    case State::Rcdata:
      return OutputPlan{{Inner::Text, Outer::Html}, c};
    case State::TagOpen:
    case State::TagName:
      return Bad("output inside a tag name");
    case State::Tag:
    case State::AttrName:
    case State::AfterName:
      return Bad("output inside a tag where an attribute name belongs");
    case State::BeforeValue:
      return ValuePlan(StartValue(c, Delim::Unquoted));
    case State::AttrValue:
      return ValuePlan(c);
    case State::Script:
      return JsPlan(c, Outer::None);
    case State::Style:
      return CssPlan(c, Outer::None);
    case State::Comment:
      return OutputPlan{{Inner::Drop, Outer::None}, c};
    case State::Declaration:
      break;
  }
  return Bad("output inside a markup declaration");
}

err::Result<Context> Join(const Context& a, const Context& b) {
  if (a == b) return a;
  Context m = b;
  if (m.url != a.url) m.url = UrlPart::Unknown;
  if (m.slash != a.slash) m.slash = JsSlash::Unknown;
  if (m.value_started != a.value_started) m.value_started = false;
  Context n = a;
  n.url = m.url, n.slash = m.slash, n.value_started = m.value_started;
  if (n == m) return m;
  // Optional attributes, as in <input{% if x %} disabled{% endif %}>: both
  // branches end inside the same tag, though not at the same attribute. The
  // text after them must then end any name or value first (see Advance).
  const auto in_tag = [](const Context& c) {
    return c.state == State::TagName || c.state == State::Tag || c.state == State::AttrName ||
           c.state == State::AfterName || (c.state == State::AttrValue && c.delim == Delim::Unquoted);
  };
  const auto element = [](const Context& c) {
    return c.state == State::TagName && !c.end_tag ? ElementNamed(c.pending) : c.element;
  };
  const auto complete = [](const Context& c) {
    return (c.state == State::Tag || c.state == State::AfterName) && c.pending != kJoinedName;
  };
  if (in_tag(a) && in_tag(b) && element(a) == element(b) && a.end_tag == b.end_tag) {
    Context j;
    j.state = State::AfterName;
    j.element = element(a);
    j.end_tag = a.end_tag;
    j.pending = std::string(complete(a) && complete(b) ? kAmbiguousName : kJoinedName);
    return j;
  }
  return Bad("branches end in different contexts: " + Describe(a) + " and " + Describe(b));
}

namespace {

std::string JsPart(const Context& c) {
  switch (c.js) {
    case Js::Code:
      // Where a '/' would start a regular expression, and where it would divide.
      if (c.slash == JsSlash::Regexp) return " (where an expression may start)";
      if (c.slash == JsSlash::Divide) return " (after an expression)";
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

}  // namespace

std::string Describe(const Context& c) {
  switch (c.state) {
    case State::Text:
      return "HTML text";
    case State::TagOpen:
      return "the start of a tag";
    case State::TagName:
      return "a tag name";
    case State::Tag:
      return "a tag";
    case State::AttrName:
      return "an attribute name";
    case State::AfterName:
      return "a tag after an attribute name";
    case State::BeforeValue:
      return "a tag before an attribute value";
    case State::AttrValue: {
      std::string kind = c.attr == AttrKind::Url   ? "URL"
                         : c.attr == AttrKind::Js  ? "event handler"
                         : c.attr == AttrKind::Css ? "style"
                                                   : "plain";
      std::string d = c.delim == Delim::Unquoted ? "unquoted" : "quoted";
      std::string part;
      if (c.attr == AttrKind::Url) {
        part = c.url == UrlPart::None          ? " (at its start)"
               : c.url == UrlPart::PreQuery    ? " (in its path)"
               : c.url == UrlPart::QueryOrFrag ? " (in its query)"
                                               : " (in an unknown part)";
      } else if (c.attr == AttrKind::Js) {
        part = JsPart(c);
      } else if (c.attr == AttrKind::Css) {
        part = CssPart(c);
      }
      return "a " + d + " " + kind + " attribute value" + part;
    }
    case State::Rcdata:
      return "the text of <" + std::string(ElementName(c.element)) + ">";
    case State::Script:
      return "a script" + JsPart(c);
    case State::Style:
      return "a style sheet" + CssPart(c);
    case State::Comment:
      return "an HTML comment";
    case State::Declaration:
      return "a markup declaration";
  }
  return "an unknown context";
}

}  // namespace html
