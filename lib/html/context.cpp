/*
 * Follows literal template text through HTML and decides how an output at the point reached is to
 * be treated. Advance hands the text to one scanner after another, chosen by the current state;
 * each may change the context and returns the offset where the next takes over. PlanOutput derives
 * the treatment of an output from the resulting context, and Join merges the contexts in which two
 * branches end. Contexts are passed by value or const reference, so a failed call leaves the
 * caller's own unchanged.
 */
#include "html/context.hpp"

#include <string>
#include <string_view>

#include "html/context_internal.hpp"

namespace html {

// The steps and per-language rules live in the files named in context_internal.hpp.
using namespace detail;

namespace {

Step ScanFrom(Context& c, std::string_view text, std::size_t i) {
  switch (c.state) {
    case State::Text:
    case State::TagOpen:
      return ScanText(c, text, i);
    case State::TagName:
      return ScanTagName(c, text, i);
    case State::Tag:
      return ScanTag(c, text, i);
    case State::AttrName:
      return ScanAttrName(c, text, i);
    case State::AfterName:
      return ScanAfterName(c, text, i);
    case State::BeforeValue:
      return ScanBeforeValue(c, text, i);
    case State::AttrValue:
      return ScanAttrValue(c, text, i);
    case State::Rcdata:
    case State::Script:
    case State::Style:
      return ScanRawText(c, text, i);
    case State::Comment:
      return ScanComment(c, text, i);
    case State::Declaration:
      return ScanDeclaration(c, text, i);
  }
  // A state outside the enumeration counts the text as consumed, which ends the loop in Advance.
  return text.size();
}

}  // namespace

std::expected<Context, ContextError> Advance(Context c, std::string_view text) {
  // A text that ended within "<", "</"... goes on in this one: scan them together.
  std::string joined;
  std::size_t shift = 0;  // bytes of an earlier text put in front of this one
  if (c.state == State::TagOpen) {
    shift = c.pending.size();
    joined = c.pending;
    joined += text;
    // From here text is a view into joined, which is why joined is declared outside this block: it
    // has to outlive the scan.
    text = joined;
    // The held bytes now lead text, so scanning restarts from a default context instead of the
    // half-read one.
    c = Context{};
  }
  std::size_t i = 0;
  // A scanner may return the offset it was given only if it changed c; otherwise this loop would
  // never end.
  while (i < text.size()) {
    auto next = ScanFrom(c, text, i);
    if (!next) {
      const std::size_t at = next.error().offset;
      // Offsets are reported relative to the caller's text: with 2 held bytes, an error at 5
      // becomes 3, and one inside the held bytes becomes 0.
      return std::unexpected(ContextError{at > shift ? at - shift : 0, std::move(next.error().reason)});
    }
    i = *next;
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
      // The output itself begins the value here, so the plan is made as if an unquoted value had
      // just started.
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
  // Differences in url, slash or value_started alone can be merged: each falls back to Unknown or
  // false. The same three values are then put into a copy of a, so the comparison below fails only
  // if something else differs.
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
  // While a start tag's name is still being read, the element is looked up from the characters
  // held in pending.
  const auto element = [](const Context& c) {
    return c.state == State::TagName && !c.end_tag ? ElementNamed(c.pending) : c.element;
  };
  // Excluding kJoinedName makes uncertainty stick: once one branch ended inside a name or value,
  // later joins in that tag keep kJoinedName and do not relax to kAmbiguousName.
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

// Returns noun phrases that fit Join's message, as in "branches end in different contexts: HTML
// text and a tag name".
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
    case State::AttrValue:
      return DescribeValue(c);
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
