#pragma once
// What the files that follow a template's HTML context share: character
// classes, tag transitions and the per-language steps (script, style, URL,
// attribute values). Internal to lib/html; the interface is context.hpp.
#include <cctype>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "html/context.hpp"

namespace html::detail {

// Literal text or an output the escaper cannot follow: the template must change.
inline std::unexpected<err::Error> Bad(std::string text) {
  return err::Fail(err::Code::kInvalidArgument, std::move(text));
}

inline constexpr std::size_t kMaxName = 64;  // longer tag or attribute names are cut for matching
// Names of a context where the branches of a condition meet inside a tag:
// an attribute whose name differs between them, and the point right after the
// condition, where a name or value in one branch might go on in the next text.
inline constexpr std::string_view kAmbiguousName = "\x01";
inline constexpr std::string_view kJoinedName = "\x02";

inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
inline bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool IsIdent(char c) {
  return IsAlpha(c) || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}
inline char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

inline void AppendName(std::string& name, char c) {
  if (name.size() < kMaxName) name += Lower(c);
}

// Elements and the moves between tags (context_markup.cpp).
Element ElementNamed(std::string_view name);
std::string_view ElementName(Element e);
Context CloseTag(const Context& c);
Context InTag(const Context& c);
Context EndTagName();

// One step of the scan over literal text: moves c on from text[i] and returns
// where the next step starts, or where the text cannot be followed.
using Step = std::expected<std::size_t, ContextError>;
Step ScanText(Context& c, std::string_view text, std::size_t i);
Step ScanTagName(Context& c, std::string_view text, std::size_t i);
Step ScanTag(Context& c, std::string_view text, std::size_t i);
Step ScanAttrName(Context& c, std::string_view text, std::size_t i);
Step ScanAfterName(Context& c, std::string_view text, std::size_t i);
Step ScanBeforeValue(Context& c, std::string_view text, std::size_t i);
Step ScanRawText(Context& c, std::string_view text, std::size_t i);
Step ScanComment(Context& c, std::string_view text, std::size_t i);
Step ScanDeclaration(Context& c, std::string_view text, std::size_t i);

// Attribute values (context_attribute.cpp).
Context StartValue(const Context& c, Delim d);
Step ScanAttrValue(Context& c, std::string_view text, std::size_t i);
err::Result<OutputPlan> ValuePlan(Context c);
std::string DescribeValue(const Context& c);

// JavaScript (context_script.cpp): moves the state over s; kInvalidArgument
// when s cannot be followed.
err::Result<void> AdvanceJs(Context& c, std::string_view s);
err::Result<OutputPlan> JsPlan(Context c, Outer outer);
std::string JsPart(const Context& c);

// CSS (context_style.cpp).
err::Result<void> AdvanceCss(Context& c, std::string_view s);
OutputPlan CssPlan(const Context& c, Outer outer);
std::string CssPart(const Context& c);

// URLs in attribute values (context_url.cpp).
void AdvanceUrl(Context& c, std::string_view s);
err::Result<OutputPlan> UrlPlan(const Context& c, Outer outer);
std::string UrlPartText(const Context& c);

}  // namespace html::detail
