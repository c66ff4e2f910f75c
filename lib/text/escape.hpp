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

// Whether the character is a control character (U+0000-U+001F, U+007F-U+009F)
// or one that moves text about without showing (line and paragraph
// separators, bidirectional embeddings, overrides and isolates).
bool IsControl(char32_t c);
// Whether the text holds such a character.
bool HasControl(std::string_view text);

// The text between double quotes, for plain text that others read (mail):
// " and \ are escaped with a backslash, each character IsControl names as
// \n, \r, \t or \u{hex}, each byte of an invalid UTF-8 sequence as \x{hex}.
// What a visitor chose then reads as one quoted value on one line.
std::string QuotedPlain(std::string_view text);

// A name the player chose, as a mail names it: QuotedPlain, indented on a
// line of its own between blank lines, where no line break or control
// character of it can pass for the mail's own text.
std::string QuotedLine(std::string_view text);

}  // namespace text
