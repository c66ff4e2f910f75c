// Element text, tags and attribute names, comments, declarations and the raw
// text of <script>, <style>, <title> and <textarea>.
#include <string>
#include <string_view>

#include "html/context_internal.hpp"

namespace html::detail {
namespace {

// What follows the '>' of a start tag. For None the result equals a fresh Context, that is element
// text.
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

// Position of "</name" closing raw text, from i; npos when absent.
std::size_t FindEndTag(std::string_view s, std::size_t i, std::string_view name) {
  for (auto p = s.find("</", i); p != std::string_view::npos; p = s.find("</", p + 1)) {
    const std::size_t after = p + 2 + name.size();
    if (after > s.size()) return std::string_view::npos;
    bool same = true;
    for (std::size_t k = 0; k < name.size(); ++k) same = same && Lower(s[p + 2 + k]) == name[k];
    // The name must end here: for script, "</scripts>" is skipped, while "</SCRIPT >" matches
    // because the text is lowered and name is already lower case.
    if (same && (after == s.size() || IsSpace(s[after]) || s[after] == '/' || s[after] == '>')) return p;
  }
  return std::string_view::npos;
}

void StartAttrName(Context& c, char first) {
  c.state = State::AttrName;
  c.pending.clear();
  AppendName(c.pending, first);
}

// Right after a condition that ended inside a tag: whatever name or value a
// branch left open must end here.
Step ScanAfterJoin(Context& c, std::string_view text, std::size_t i) {
  const char ch = text[i];
  if (IsSpace(ch)) {
    // The state stays AfterName, so "=" can still follow; the value then belongs to a name that
    // differs by branch, gets AttrKind::None and takes no outputs.
    c.pending = std::string(kAmbiguousName);
  } else if (ch == '>') {
    c = CloseTag(c);
  } else if (ch == '/') {
    c = InTag(c);
  } else {
    return std::unexpected(
        ContextError{i, "a condition that ends inside a tag must be followed by a space, '/' or '>'"});
  }
  return i + 1;
}

// Skips to just after end, back in element text; the whole text when end is absent.
std::size_t SkipPast(Context& c, std::string_view text, std::size_t i, std::string_view end) {
  const auto at = text.find(end, i);
  if (at == std::string_view::npos) return text.size();
  c = Context{};
  return at + end.size();
}

}  // namespace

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

// An end tag leads back to element text; a start tag leads into the content of its element.
// ScanTag skips a '/', so <script/> opens script content too.
Context CloseTag(const Context& c) { return c.end_tag ? Context{} : ContentOf(c.element); }

// Builds a new context instead of clearing fields, so two tags that differ only in their finished
// attributes compare equal.
Context InTag(const Context& c) {
  Context n;
  n.state = State::Tag;
  n.element = c.element;
  n.end_tag = c.end_tag;
  return n;
}

Context EndTagName() {
  Context n;
  n.state = State::TagName;
  n.end_tag = true;
  return n;
}

Step ScanText(Context& c, std::string_view text, std::size_t i) {
  const auto lt = text.find('<', i);
  if (lt == std::string_view::npos) return text.size();
  const std::string_view rest = text.substr(lt);
  if (rest == "<" || rest == "</" || rest == "<!" || rest == "<!-") {
    // Only the next text tells what this starts; Advance puts it in front.
    c.state = State::TagOpen, c.pending = std::string(rest);
    return text.size();
  }
  // Must come before the '!' test, which would take a comment for a declaration ending at the
  // first '>'.
  if (rest.starts_with("<!--")) {
    c.state = State::Comment;
    return lt + 4;
  }
  // rest[1] exists because a lone "<" returned above; for the same reason rest[2] exists after
  // "</".
  if (rest[1] == '!' || rest[1] == '?') {
    c.state = State::Declaration;
    return lt + 2;
  }
  if (rest[1] == '/') {
    if (IsAlpha(rest[2]))
      c = EndTagName();
    else
      c.state = State::Declaration;
    return lt + 2;
  }
  // Only a letter starts a tag: in "a < b" the '<' stays text. Context{} empties pending for the
  // name, which ScanTagName reads from its first letter on.
  if (IsAlpha(rest[1])) c = Context{}, c.state = State::TagName;
  return lt + 1;
}

Step ScanTagName(Context& c, std::string_view text, std::size_t i) {
  while (i < text.size() && !IsSpace(text[i]) && text[i] != '/' && text[i] != '>')
    AppendName(c.pending, text[i++]);
  // The name may go on in the next literal text, so pending is kept: "<scr" followed by "ipt>"
  // still gives script.
  if (i == text.size()) return i;
  c.element = c.end_tag ? Element::None : ElementNamed(c.pending);
  c.pending.clear();
  c.state = State::Tag;
  // The delimiter is left for ScanTag, which has to see a '>' to close the tag.
  return i;
}

Step ScanTag(Context& c, std::string_view text, std::size_t i) {
  const char ch = text[i];
  if (ch == '>')
    c = CloseTag(c);
  else if (!IsSpace(ch) && ch != '/')
    StartAttrName(c, ch);
  return i + 1;
}

Step ScanAttrName(Context& c, std::string_view text, std::size_t i) {
  while (i < text.size() && !IsSpace(text[i]) && text[i] != '/' && text[i] != '>' && text[i] != '=')
    AppendName(c.pending, text[i++]);
  if (i == text.size()) return i;
  if (text[i] == '=') {
    c.state = State::BeforeValue;
    return i + 1;
  }
  c.state = State::AfterName;
  return i;
}

Step ScanAfterName(Context& c, std::string_view text, std::size_t i) {
  // Must come first: the normal rules would accept a '=' or a letter here, though it might
  // continue a name or value from one branch.
  if (c.pending == kJoinedName) return ScanAfterJoin(c, text, i);
  const char ch = text[i];
  if (ch == '=')
    c.state = State::BeforeValue;
  else if (ch == '>')
    c = CloseTag(c);
  else if (ch == '/')
    c = InTag(c);
  else if (!IsSpace(ch))
    StartAttrName(c, ch);
  return i + 1;
}

Step ScanBeforeValue(Context& c, std::string_view text, std::size_t i) {
  const char ch = text[i];
  if (IsSpace(ch)) return i + 1;
  if (ch == '"' || ch == '\'') {
    c = StartValue(c, ch == '"' ? Delim::Double : Delim::Single);
    return i + 1;
  }
  if (ch == '>') {
    c = CloseTag(c);
    return i + 1;
  }
  c = StartValue(c, Delim::Unquoted);
  // Nothing is consumed: this character is the first of the value, and ScanAttrValue has to see
  // it.
  return i;
}

Step ScanRawText(Context& c, std::string_view text, std::size_t i) {
  const std::string_view name = ElementName(c.element);
  // The end tag is looked for before the script or style is read, so "</script>" ends the element
  // even inside a JavaScript string.
  const auto end = FindEndTag(text, i, name);
  const std::size_t stop = end == std::string_view::npos ? text.size() : end;
  err::Result<void> moved;
  if (c.state == State::Script)
    moved = AdvanceJs(c, text.substr(i, stop - i));
  else if (c.state == State::Style)
    moved = AdvanceCss(c, text.substr(i, stop - i));
  if (!moved) return std::unexpected(ContextError{i, moved.error().text()});
  if (end == std::string_view::npos) return text.size();
  c = EndTagName();
  // Skips the name too, so pending stays empty and ScanTagName starts at what follows the name.
  return end + 2 + name.size();
}

Step ScanComment(Context& c, std::string_view text, std::size_t i) { return SkipPast(c, text, i, "-->"); }

Step ScanDeclaration(Context& c, std::string_view text, std::size_t i) { return SkipPast(c, text, i, ">"); }

}  // namespace html::detail
