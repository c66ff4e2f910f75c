#pragma once
// Context-free escaping of text: a URL query component and HTML element text
// or a quoted attribute value. (The template engine picks among its own
// escapers by context in lib/html; for HTML it uses HtmlEscapeUtf8.)
#include <string>
#include <string_view>

namespace text {

// Escapes text as a URL query component (application/x-www-form-urlencoded):
// the unreserved bytes A-Z a-z 0-9 - _ . ~ stay, a blank becomes '+', every
// other byte becomes %XX with upper-case hex digits.
std::string QueryEscape(std::string_view text);

// Escapes & < > " ' as &amp; &lt; &gt; &#34; &#39;; every other byte,
// valid UTF-8 or not, is copied as it is.
std::string HtmlEscape(std::string_view text);

// Escapes the same five characters, for text that must reach the page as
// valid UTF-8: NUL and every byte of an invalid sequence become U+FFFD.
// Appends to out.
void HtmlEscapeUtf8(std::string_view text, std::string& out);

}  // namespace text
