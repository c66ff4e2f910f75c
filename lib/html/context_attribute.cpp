// Attribute values: which language an attribute holds (by its name), how the
// literal text of a value moves that language along, and how an output in a
// value is escaped.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "html/char_refs.hpp"
#include "html/context_internal.hpp"

namespace html::detail {
namespace {

// Picks the language by name. Names arrive in lower case, since AppendName lowers them. Prefixes
// come off first: data-href and xlink:href are both matched as href, and data-onclick counts as an
// event handler.
AttrKind KindOf(std::string_view name) {
  // Branches gave this attribute different names, so no language can be chosen; ValuePlan then
  // refuses outputs in it.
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

// Attribute values are HTML-encoded; the script, style or URL inside them is
// what the browser sees after decoding. goes_on: an output or tag follows raw
// within the value.
std::expected<void, ContextError> AdvanceValue(Context& c, std::string_view raw, bool goes_on) {
  // Nothing inside these values needs tracking. With None the literal text is still accepted; only
  // an output is refused, in ValuePlan.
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
  // Positions in the decoded text do not match the raw text, so the error points at the start of
  // the piece being read.
  if (!moved) return std::unexpected(ContextError{0, moved.error().text()});
  return {};
}

}  // namespace

Context StartValue(const Context& c, Delim d) {
  // InTag drops whatever earlier attributes left (URL part, script or style state) but also the
  // name, so KindOf reads it from c, not n.
  Context n = InTag(c);
  n.state = State::AttrValue;
  n.attr = KindOf(c.pending);
  n.delim = d;
  return n;
}

Step ScanAttrValue(Context& c, std::string_view text, std::size_t i) {
  // An unquoted value ends at whitespace or '>'; a '/' stays part of it, so in href=a/b> the value
  // is a/b.
  const std::size_t end = c.delim == Delim::Double   ? text.find('"', i)
                          : c.delim == Delim::Single ? text.find('\'', i)
                                                     : text.find_first_of(" \t\n\r\f>", i);
  const std::size_t stop = end == std::string_view::npos ? text.size() : end;
  if (stop > i) {
    if (c.delim == Delim::Unquoted) c.value_started = true;
    if (auto moved = AdvanceValue(c, text.substr(i, stop - i), end == std::string_view::npos); !moved)
      return std::unexpected(ContextError{i + moved.error().offset, moved.error().reason});
  }
  if (end == std::string_view::npos) return text.size();
  // The terminator is consumed here. Only an unquoted value can end together with the tag; a
  // closing quote or a space leaves c between attributes.
  c = c.delim == Delim::Unquoted && text[end] == '>' ? CloseTag(c) : InTag(c);
  return end + 1;
}

err::Result<OutputPlan> ValuePlan(Context c) {
  const bool unquoted = c.delim == Delim::Unquoted;
  // Must be read before value_started is set below: the first output of an unquoted value has to
  // yield at least one character, later ones may be empty.
  const Outer outer = !unquoted ? Outer::Html : c.value_started ? Outer::Unquoted : Outer::UnquotedFirst;
  if (unquoted) c.value_started = true;
  switch (c.attr) {
    case AttrKind::Url:
      return UrlPlan(c, outer);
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

std::string DescribeValue(const Context& c) {
  std::string kind = c.attr == AttrKind::Url   ? "URL"
                     : c.attr == AttrKind::Js  ? "event handler"
                     : c.attr == AttrKind::Css ? "style"
                                               : "plain";
  std::string d = c.delim == Delim::Unquoted ? "unquoted" : "quoted";
  std::string part;
  if (c.attr == AttrKind::Url) {
    part = UrlPartText(c);
  } else if (c.attr == AttrKind::Js) {
    part = JsPart(c);
  } else if (c.attr == AttrKind::Css) {
    part = CssPart(c);
  }
  // Each part brings its own leading space, so an href after some path text reads "a quoted URL
  // attribute value (in its path)".
  return "a " + d + " " + kind + " attribute value" + part;
}

}  // namespace html::detail
