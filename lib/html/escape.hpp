#pragma once
// Escapers applied to values at run time. Which one an output uses is fixed
// when the template is parsed, from the HTML context the output stands in.
#include <string>
#include <string_view>

#include "html/value.hpp"

namespace html {

// Printed in place of a value that could change the meaning of the page.
inline constexpr std::string_view kUnsafeMarker = "zUnsafez";
// Replaces a URL with a scheme other than http, https or mailto.
inline constexpr std::string_view kUnsafeUrl = "#zUnsafez";

// The value's own language, applied first.
enum class Inner {
  Text,       // the printed value, unchanged
  UrlStart,   // a whole URL: unsafe schemes replaced, then normalised
  UrlPart,    // inside a URL path: normalised
  UrlQuery,   // inside a query or fragment: fully percent-encoded
  JsValue,    // a JavaScript expression: JSON
  JsString,   // inside a JavaScript string literal
  JsRegexp,   // inside a JavaScript regular expression literal
  CssValue,   // a CSS value: only harmless values pass
  CssString,  // inside a CSS string
  CssUrl,     // inside an unquoted CSS url(...)
  Drop,       // inside a comment: nothing is printed
};

// The HTML layer around it, applied second.
enum class Outer {
  None,           // raw text of <script> or <style>
  Html,           // element text, RCDATA or a quoted attribute value
  Unquoted,       // unquoted attribute value
  UnquotedFirst,  // start of an unquoted attribute value: must not be empty
};

struct Escaping {
  Inner inner = Inner::Text;
  Outer outer = Outer::Html;
  bool operator==(const Escaping&) const = default;
};

// Appends the escaped value to out.
void EscapeValue(Escaping esc, const Value& value, std::string& out);

// The text a value prints as: strings as they are, numbers and booleans as
// text, null as nothing, arrays and objects as JSON.
std::string PrintedText(const Value& value);

// Individual escapers, exposed for tests. (HTML text and quoted values go
// through text::HtmlEscapeUtf8.)
void EscapeUnquoted(std::string_view in, std::string& out);
std::string FilterUrl(std::string_view url);
void NormalizeUrl(std::string_view in, std::string& out);
void EscapeUrlQuery(std::string_view in, std::string& out);
void EscapeJsString(std::string_view in, std::string& out);
void EscapeJsRegexp(std::string_view in, std::string& out);
void EscapeJsValue(const Value& value, std::string& out);
void FilterCssValue(std::string_view in, std::string& out);
void EscapeCssString(std::string_view in, std::string& out);

}  // namespace html
