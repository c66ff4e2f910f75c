#pragma once
// The HTML context of a point in a template: where a value printed there
// would land (element text, which attribute, inside a script string...).
// Literal template text moves the context along; each output is escaped for
// the context it stands in.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "html/escape.hpp"

namespace html {

enum class State : std::uint8_t {
  Text,         // element content
  TagOpen,      // literal text ended within "<", "</", "<!" or "<!-"
  TagName,      // inside a tag name
  Tag,          // inside a tag, between attributes
  AttrName,     // inside an attribute name
  AfterName,    // after an attribute name, before "=" or the next one
  BeforeValue,  // after "=", before the value
  AttrValue,    // inside an attribute value
  Rcdata,       // content of <title> or <textarea>
  Script,       // content of <script>
  Style,        // content of <style>
  Comment,      // inside <!-- -->
  Declaration,  // inside <!DOCTYPE ...>, <?...> and other markup declarations
};

enum class Element : std::uint8_t { None, Script, Style, Title, Textarea };
enum class AttrKind : std::uint8_t { None, Plain, Url, Js, Css };
enum class Delim : std::uint8_t { None, Double, Single, Unquoted };
enum class UrlPart : std::uint8_t { None, PreQuery, QueryOrFrag, Unknown };
enum class Js : std::uint8_t { Code, DqString, SqString, Template, Regexp, LineComment, BlockComment };
// Whether a '/' in JavaScript code starts a regular expression or divides.
enum class JsSlash : std::uint8_t { Regexp, Divide, Unknown };
enum class Css : std::uint8_t { Code, DqString, SqString, Comment, Url };

struct Context {
  State state = State::Text;
  Element element = Element::None;  // the element a tag opens, or whose raw text this is
  bool end_tag = false;
  AttrKind attr = AttrKind::None;
  Delim delim = Delim::None;
  bool value_started = false;  // an unquoted value has at least one character
  UrlPart url = UrlPart::None;
  Js js = Js::Code;
  JsSlash slash = JsSlash::Regexp;
  Css css = Css::Code;
  std::string pending;  // tag or attribute name read so far, or TagOpen's prefix

  bool operator==(const Context&) const = default;
};

// A human-readable name of the context for error messages.
std::string Describe(const Context& c);

struct ContextError {
  std::size_t offset;  // byte offset in the text where the problem was found
  std::string reason;
};

// The context after the literal text, started in c.
std::expected<Context, ContextError> Advance(Context c, std::string_view text);

// How an output standing in c is escaped, and the context after it;
// kInvalidArgument where no output may stand.
struct OutputPlan {
  Escaping escaping;
  Context after;
};
err::Result<OutputPlan> PlanOutput(const Context& c);

// The context where two branches meet, or kInvalidArgument when they cannot meet.
err::Result<Context> Join(const Context& a, const Context& b);

}  // namespace html
