/*
 * Decodes the character references in a stretch of attribute text in one pass from left to right.
 * Ordinary bytes are copied; at an '&' the scan reads either a number, which NumericReplacement
 * turns into a code point, or a run of letters and digits, which is looked up in the name tables.
 * Decoded characters are appended as UTF-8 and not scanned again, so "&amp;lt;" gives "&lt;".
 * Errors carry the offset of the '&' within raw.
 */
#include "html/char_refs.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "text/utf8.hpp"

namespace html {
namespace {

// The legacy references that browsers also decode without ';': U+00A0 to
// U+00FF in order, and the few below.
constexpr auto kLatin1 = std::to_array<std::string_view>({
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",
    "ordf",   "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",
    "acute",  "micro",  "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12",
    "frac34", "iquest", "Agrave", "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil",
    "Egrave", "Eacute", "Ecirc",  "Euml",   "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde",
    "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",   "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",
    "Uuml",   "Yacute", "THORN",  "szlig",  "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",
    "aelig",  "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",
    "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide", "oslash", "ugrave",
    "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml",
});
// Position alone gives the code point ("copy" at index 9 is U+00A9), so a missing or extra name
// would shift those after it.
static_assert(kLatin1.size() == 0x100 - 0xA0);

struct Named {
  std::string_view name;
  char32_t cp;
};
constexpr Named kLegacyAscii[] = {
    {"amp", '&'}, {"AMP", '&'},  {"lt", '<'},   {"LT", '<'},    {"gt", '>'},
    {"GT", '>'},  {"quot", '"'}, {"QUOT", '"'}, {"COPY", 0xA9}, {"REG", 0xAE},
};
// Names that decode only with ';' and that the engine's own escapers use.
constexpr Named kWithSemicolon[] = {
    {"apos", '\''}, {"sol", '/'}, {"lpar", '('}, {"rpar", ')'}, {"colon", ':'},
};

// Names match exactly, including case: "COPY" and "copy" are both listed, while "Copy" gives
// nothing.
std::optional<char32_t> Legacy(std::string_view name) {
  for (std::size_t k = 0; k < kLatin1.size(); ++k)
    if (kLatin1[k] == name) return static_cast<char32_t>(0xA0 + k);
  for (const auto& n : kLegacyAscii)
    if (n.name == name) return n.cp;
  return std::nullopt;
}

// Legacy names are valid with ';' too, so they are tried before the extra table.
std::optional<char32_t> WithSemicolon(std::string_view name) {
  if (auto cp = Legacy(name)) return cp;
  for (const auto& n : kWithSemicolon)
    if (n.name == name) return n.cp;
  return std::nullopt;
}

// What the standard puts for a numeric reference's value.
char32_t NumericReplacement(std::uint32_t v) {
  static constexpr char16_t kWindows1252[32] = {
      0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x8D,   0x017D, 0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178,
  };
  if (v == 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0xFFFD;
  // For example, 0x80 becomes U+20AC, the euro sign, while 0x81 maps to itself.
  if (v >= 0x80 && v <= 0x9F) return kWindows1252[v - 0x80];
  return v;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsAlnum(char c) { return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Expects a character that IsHexDigit accepts. Setting bit 0x20 lowers a letter: 'C' (0x43)
// becomes 'c' (0x63), giving 2 + 10 = 12.
int HexValue(char c) { return IsDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

}  // namespace

std::expected<std::string, ContextError> DecodeAttributeReferences(std::string_view raw, bool goes_on) {
  std::string out;
  out.reserve(raw.size());
  std::size_t i = 0;
  // What follows could change the meaning: "&#6" is one character, but with a "5" after it the
  // reference is "&#65", the letter A.
  const auto runs_on = [&](std::size_t amp) {
    return std::unexpected(ContextError{
        amp, "a character reference in an attribute value runs into an output or tag; end it with ';'"});
  };
  while (i < raw.size()) {
    if (raw[i] != '&') {
      out += raw[i++];
      continue;
    }
    const std::size_t amp = i;
    std::size_t j = i + 1;
    if (j == raw.size()) {
      if (goes_on) return runs_on(amp);
      out += '&', i = j;
      continue;
    }
    if (raw[j] == '#') {
      ++j;
      const bool hex = j < raw.size() && (raw[j] == 'x' || raw[j] == 'X');
      if (hex) ++j;
      const std::size_t digits = j;
      std::uint32_t v = 0;
      // v is at most 0x110000 before each digit, so v * 16 + 15 fits in 32 bits.
      while (j < raw.size() && (hex ? IsHexDigit(raw[j]) : IsDigit(raw[j]))) {
        // Stays above U+10FFFF once there, however many digits follow.
        v = std::min<std::uint32_t>(v * (hex ? 16 : 10) + static_cast<std::uint32_t>(HexValue(raw[j])),
                                    0x110000);
        ++j;
      }
      // Tested before the case without digits, because the first digit may still be to come.
      if (j == raw.size() && goes_on) return runs_on(amp);
      if (j == digits) {  // "&#" or "&#x" without digits is text
        out.append(raw.substr(amp, j - amp)), i = j;
        continue;
      }
      // The ';' belongs to the reference and is swallowed; any other character stays for the next
      // turn.
      if (j < raw.size() && raw[j] == ';') ++j;
      text::utf8::Append(out, NumericReplacement(v));
      i = j;
      continue;
    }
    while (j < raw.size() && IsAlnum(raw[j])) ++j;
    const std::string_view name = raw.substr(amp + 1, j - amp - 1);
    if (name.empty()) {  // "& ", "&&": text
      out += '&', i = j;
      continue;
    }
    if (j == raw.size() && goes_on) return runs_on(amp);
    if (j < raw.size() && raw[j] == ';') {
      const auto cp = WithSemicolon(name);
      if (!cp)
        return std::unexpected(
            ContextError{amp, "the character reference &" + std::string(name) +
                                  "; in an attribute value is not one the engine decodes"});
      text::utf8::Append(out, *cp);
      i = j + 1;
      continue;
    }
    // Without ';' a browser decodes a legacy name only when the name is all
    // of the letters and digits here (a longer run is text) and '=' does not
    // follow.
    const auto cp = Legacy(name);
    if (cp && !(j < raw.size() && raw[j] == '='))
      text::utf8::Append(out, *cp);
    else
      out.append(raw.substr(amp, j - amp));
    // The character that ended the name is not consumed, as it may be an '&' that starts another
    // reference.
    i = j;
  }
  return out;
}

}  // namespace html
