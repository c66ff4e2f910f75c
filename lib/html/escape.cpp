/*
 * Prints a JSON value in the form its place in a page needs, in two layers. EscapeValue first
 * writes the value for the inner language (text, URL, JavaScript or CSS) into a temporary string,
 * then escapes that string for the HTML around it. The order matters: a browser decodes the HTML
 * first and reads the script, style or URL afterwards. The filters do not repair input they refuse
 * but put a fixed text in its place. The escapers append to out and leave what it already holds.
 */
#include "html/escape.hpp"

#include <cctype>

#include "text/escape.hpp"
#include "text/utf8.hpp"

namespace html {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool IsAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

void PercentByte(unsigned char c, std::string& out) {
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

void UnicodeEscape(char32_t cp, std::string& out) {
  static constexpr char hex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += hex[(cp >> shift) & 15];
}

std::string Lower(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

// Compact, with non-ASCII text kept as it is; invalid UTF-8 is replaced instead of raising an
// exception.
Value::string_t Dump(const Value& v) { return v.dump(-1, ' ', false, Value::error_handler_t::replace); }

}  // namespace

std::string PrintedText(const Value& value) {
  switch (value.type()) {
    case Value::value_t::string:
      return value.get_ref<const std::string&>();
    case Value::value_t::null:
    case Value::value_t::discarded:
      return {};
    default:
      return Dump(value);
  }
}

void EscapeUnquoted(std::string_view in, std::string& out) {
  for (std::size_t i = 0; i < in.size();) {
    const auto r = text::utf8::Decode(in, i);
    if (r.code == 0 || !r.valid) {
      text::utf8::Append(out, text::utf8::kReplacement);
    } else if (r.code >= 0x80 || IsAlnum(static_cast<unsigned char>(r.code)) || r.code == '-' ||
               r.code == '_' || r.code == '.') {
      out.append(in.substr(i, r.size));
    } else {
      // Listing what may stay, not what must go, covers spaces, quotes, '=' and '>': "a b" gives
      // a&#32;b.
      out += "&#" + std::to_string(static_cast<unsigned>(r.code)) + ";";
    }
    i += r.size;
  }
}

std::string FilterUrl(std::string_view url) {
  // A scheme needs a ':' before any '/', '?' or '#': "/a:b" is relative, "mailto:x" has the scheme
  // mailto.
  const auto end = url.find_first_of(":/?#");
  if (end == std::string_view::npos || url[end] != ':') return std::string(url);  // relative
  const std::string scheme = Lower(url.substr(0, end));
  if (scheme == "http" || scheme == "https" || scheme == "mailto") return std::string(url);
  return std::string(kUnsafeUrl);
}

void NormalizeUrl(std::string_view in, std::string& out) {
  // Reserved characters keep their meaning; quotes, parentheses, spaces,
  // controls and non-ASCII bytes are percent-encoded.
  static constexpr std::string_view keep = "-._~!#$&*+,/:;=?@[]";
  for (std::size_t i = 0; i < in.size(); ++i) {
    const auto c = static_cast<unsigned char>(in[i]);
    if (IsAlnum(c) || keep.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else if (c == '%' && i + 2 < in.size() && IsHex(in[i + 1]) && IsHex(in[i + 2])) {
      // An escape already present is kept, not encoded twice: "%20" stays, while the '%' in "100%"
      // becomes %25.
      out += '%';
    } else {
      PercentByte(c, out);
    }
  }
}

// Encodes '&', '=', '#' and '%' too, so a value stays one piece of the query: "a&b=c" gives
// a%26b%3Dc. Unlike in NormalizeUrl, "%20" becomes %2520.
void EscapeUrlQuery(std::string_view in, std::string& out) {
  for (const char ch : in) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~')
      out += ch;
    else
      PercentByte(c, out);
  }
}

void EscapeJsString(std::string_view in, std::string& out) {
  for (std::size_t i = 0; i < in.size();) {
    const auto r = text::utf8::Decode(in, i);
    const char32_t c = r.code;
    if (!r.valid) {
      UnicodeEscape(text::utf8::kReplacement, out);
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == '\'' || c == '"' || c == '`' || c == '<' || c == '>' || c == '&' ||
               c == 0x7F || c == 0x2028 || c == 0x2029) {
      UnicodeEscape(c, out);
    } else {
      out.append(in.substr(i, r.size));
    }
    i += r.size;
  }
}

void EscapeJsRegexp(std::string_view in, std::string& out) {
  static constexpr std::string_view special = ".*+?^$()[]{}|/-";
  if (in.empty()) {
    out += "(?:)";  // an empty literal would read as a comment
    return;
  }
  std::string plain;
  for (std::size_t i = 0; i < in.size(); ++i) {
    // Plain characters are gathered into runs so EscapeJsString sees whole UTF-8 sequences; the
    // special ones are ASCII and never split one. "a.b" gives a\.b.
    if (special.find(in[i]) != std::string_view::npos) {
      EscapeJsString(plain, out);
      plain.clear();
      out += '\\';
      out += in[i];
    } else {
      plain += in[i];
    }
  }
  EscapeJsString(plain, out);
}

// Uses the JSON form rather than PrintedText, so a string keeps its quotes and null stays null.
void EscapeJsValue(const Value& value, std::string& out) {
  const std::string json = value.is_discarded() ? "null" : Dump(value);
  // Structural JSON never holds these characters, so each one sits in a
  // string and its \u form means the same.
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (c == '<' || c == '>' || c == '&' || c == '\'') {
      UnicodeEscape(static_cast<unsigned char>(c), out);
    } else if (c == '\xE2' && i + 2 < json.size() && json[i + 1] == '\x80' &&
               (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
      UnicodeEscape(json[i + 2] == '\xA8' ? 0x2028 : 0x2029, out);
      i += 2;
    } else {
      out += c;
    }
  }
}

void FilterCssValue(std::string_view in, std::string& out) {
  for (const char ch : in) {
    const auto c = static_cast<unsigned char>(ch);
    const bool ok = IsAlnum(c) || c == ' ' || c == '#' || c == '%' || c == '.' || c == ',' || c == '-' ||
                    c == '_' || c == '+';
    // One refused character replaces the whole value, since out gets nothing before the checks are
    // through: "10px" passes, "red;" becomes the marker.
    if (!ok) {
      out += kUnsafeMarker;
      return;
    }
  }
  const std::string lower = Lower(in);
  // Letters alone can spell these, so the character check does not catch them; lowering finds any
  // mix of cases.
  if (lower.find("expression") != std::string::npos || lower.find("mozbinding") != std::string::npos) {
    out += kUnsafeMarker;
    return;
  }
  out.append(in);
}

void EscapeCssString(std::string_view in, std::string& out) {
  for (std::size_t i = 0; i < in.size();) {
    const auto r = text::utf8::Decode(in, i);
    if (!r.valid || r.code == 0) {
      out += "\\fffd ";
    } else if (r.code >= 0x80 || IsAlnum(static_cast<unsigned char>(r.code)) || r.code == ' ' ||
               r.code == '-' || r.code == '_' || r.code == '.' || r.code == ',' || r.code == '#' ||
               r.code == '%') {
      out.append(in.substr(i, r.size));
    } else {
      // A hex escape ends at the first non-hex character; the space ends it
      // explicitly and is consumed by the CSS parser.
      static constexpr char hex[] = "0123456789abcdef";
      out += '\\';
      // Codes here are below 0x80, so two digits are enough: '"' (0x22) gives \22 and a newline
      // (10) gives \a, each with the space after it.
      if (r.code >= 16) out += hex[r.code >> 4];
      out += hex[r.code & 15];
      out += ' ';
    }
    i += r.size;
  }
}

void EscapeValue(Escaping esc, const Value& value, std::string& out) {
  // Must return before the outer step: there an empty inner text would print the marker in an
  // unquoted value.
  if (esc.inner == Inner::Drop) return;
  std::string inner;
  switch (esc.inner) {
    case Inner::Text:
      inner = PrintedText(value);
      break;
    case Inner::UrlStart:
      // At the start the value can bring its own scheme, so it is filtered first; UrlPart skips
      // this, as template text already stands in front of it.
      NormalizeUrl(FilterUrl(PrintedText(value)), inner);
      break;
    case Inner::UrlPart:
      NormalizeUrl(PrintedText(value), inner);
      break;
    case Inner::UrlQuery:
      EscapeUrlQuery(PrintedText(value), inner);
      break;
    case Inner::JsValue:
      EscapeJsValue(value, inner);
      break;
    case Inner::JsString:
      EscapeJsString(PrintedText(value), inner);
      break;
    case Inner::JsRegexp:
      EscapeJsRegexp(PrintedText(value), inner);
      break;
    case Inner::CssValue:
      FilterCssValue(PrintedText(value), inner);
      break;
    case Inner::CssString:
      EscapeCssString(PrintedText(value), inner);
      break;
    case Inner::CssUrl:
      // The CSS state does not record how much of the URL came before, so the filter is applied
      // each time.
      NormalizeUrl(FilterUrl(PrintedText(value)), inner);
      break;
    case Inner::Drop:
      return;
  }
  switch (esc.outer) {
    case Outer::None: {
      // Raw script or style text: the inner escapers leave no '<', so no
      // end tag can be formed; invalid UTF-8 is still replaced.
      for (std::size_t i = 0; i < inner.size();) {
        const auto r = text::utf8::Decode(inner, i);
        if (r.valid)
          out.append(inner, i, r.size);
        else
          text::utf8::Append(out, text::utf8::kReplacement);
        i += r.size;
      }
      return;
    }
    case Outer::Html:
      text::HtmlEscapeUtf8(inner, out);
      return;
    case Outer::Unquoted:
      EscapeUnquoted(inner, out);
      return;
    case Outer::UnquotedFirst:
      // With nothing printed, "a=" followed by " b=1" would make the browser take b=1 as the value
      // of a; the marker keeps the value from being empty.
      if (inner.empty())
        out += kUnsafeMarker;
      else
        EscapeUnquoted(inner, out);
      return;
  }
}

}  // namespace html
