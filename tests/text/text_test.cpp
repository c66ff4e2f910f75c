/*
 * Pins down the text helpers on exact bytes: reading decimal integers, escaping for queries and
 * HTML, quoting for plain text, hex digits and UTF-8. Most tests hand a helper a literal input and
 * compare the whole result, so one changed byte in the output fails them. Inputs that hold NUL are
 * built with an explicit length, and non-ASCII ones are mostly spelled as hex bytes. The tests
 * share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>

#include "text/escape.hpp"
#include "text/number.hpp"
#include "text/utf8.hpp"

namespace {

// An empty want means the input must be refused. The name becomes the suffix of the generated
// test's name, so it has to be unique and made of letters, digits and underscores.
struct IntCase {
  std::string name;
  std::string input;
  std::optional<std::int64_t> want;
};

// GoogleTest finds this by argument-dependent lookup. The input goes through PrintToString so that
// NUL and non-ASCII bytes show up escaped in a failure.
void PrintTo(const IntCase& c, std::ostream* os) {
  *os << testing::PrintToString(c.input) << " -> "
      << (c.want ? std::to_string(*c.want) : std::string("refused"));
}

class ParseInt64Test : public testing::TestWithParam<IntCase> {};

TEST_P(ParseInt64Test, Parses) { EXPECT_EQ(text::ParseInt64(GetParam().input), GetParam().want); }

// The limits come in pairs: 9223372036854775807 parses, one more is refused rather than wrapped or
// clamped. The NUL case needs its length of 2, since without it the string would end at "1" and
// parse.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseInt64Test,
    testing::Values(IntCase{"zero", "0", 0}, IntCase{"plain", "1700000000", 1700000000},
                    IntCase{"plus", "+42", 42}, IntCase{"minus", "-42", -42}, IntCase{"minus_zero", "-0", 0},
                    IntCase{"leading_zeros", "007", 7},
                    IntCase{"max", "9223372036854775807", std::numeric_limits<std::int64_t>::max()},
                    IntCase{"min", "-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
                    IntCase{"above_max", "9223372036854775808", std::nullopt},
                    IntCase{"below_min", "-9223372036854775809", std::nullopt},
                    IntCase{"empty", "", std::nullopt}, IntCase{"sign_only_plus", "+", std::nullopt},
                    IntCase{"sign_only_minus", "-", std::nullopt}, IntCase{"two_plus", "++1", std::nullopt},
                    IntCase{"plus_minus", "+-1", std::nullopt}, IntCase{"minus_plus", "-+1", std::nullopt},
                    IntCase{"two_minus", "--1", std::nullopt}, IntCase{"leading_blank", " 1", std::nullopt},
                    IntCase{"trailing_blank", "1 ", std::nullopt}, IntCase{"letter", "12a", std::nullopt},
                    IntCase{"hex", "0x10", std::nullopt}, IntCase{"decimal_point", "1.0", std::nullopt},
                    IntCase{"nul", std::string("1\0", 2), std::nullopt},
                    IntCase{"arabic_indic_digit", "\xD9\xA1", std::nullopt}),
    [](const testing::TestParamInfo<IntCase>& info) { return info.param.name; });

TEST(QueryEscape, UnreservedStayBlankIsPlusOthersUpperHex) {
  EXPECT_EQ(text::QueryEscape("AZaz09-_.~"), "AZaz09-_.~");
  EXPECT_EQ(text::QueryEscape("a b"), "a+b");
  // A literal plus must become %2B, because a bare plus already stands for a blank.
  EXPECT_EQ(text::QueryEscape("a+b&c=d/e?f#g%"), "a%2Bb%26c%3Dd%2Fe%3Ff%23g%25");
  EXPECT_EQ(text::QueryEscape("\xC3\xA9\xFF"), "%C3%A9%FF");
  EXPECT_EQ(text::QueryEscape(std::string("\0\n", 2)), "%00%0A");
  EXPECT_EQ(text::QueryEscape(""), "");
}

TEST(HtmlEscape, FiveCharactersOthersAsIs) {
  EXPECT_EQ(text::HtmlEscape("<a href=\"x\">Tom & Jerry's</a>"),
            "&lt;a href=&#34;x&#34;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;");
  EXPECT_EQ(text::HtmlEscape("Zo\xC3\xAB \xFF"), "Zo\xC3\xAB \xFF");
  EXPECT_EQ(text::HtmlEscape(""), "");
}

// The two HTML escapes agree on the five characters and differ only in what
// becomes of NUL and of bytes that are not UTF-8.
TEST(HtmlEscape, Utf8VariantReplacesWhatIsNotUtf8) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string in, bytes, utf8;
  };
  // Each case gives the result of the byte version, then of the UTF-8 version. In the cut-short
  // case E2 and 82 are replaced one by one, and the quote after them is still escaped instead of
  // being swallowed by the broken sequence.
  const Case cases[] = {
      {"<a href=\"x\">Tom & Jerry's</a>", "&lt;a href=&#34;x&#34;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;",
       "&lt;a href=&#34;x&#34;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;"},
      {"Zo\xC3\xAB \xF0\x9F\x98\x80", "Zo\xC3\xAB \xF0\x9F\x98\x80", "Zo\xC3\xAB \xF0\x9F\x98\x80"},
      {"\xFF<", "\xFF&lt;", fffd + "&lt;"},
      {std::string("a\0b", 3), std::string("a\0b", 3), "a" + fffd + "b"},
      // An overlong '<' is two bad bytes, not a '<'.
      {"\xC0\xBC", "\xC0\xBC", fffd + fffd},
      // A sequence cut short, then a quote.
      {"\xE2\x82\"", "\xE2\x82&#34;", fffd + fffd + "&#34;"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text::HtmlEscape(c.in), c.bytes) << testing::PrintToString(c.in);
    // The text already in the string shows that HtmlEscapeUtf8 appends and does not overwrite.
    std::string out = "kept:";
    text::HtmlEscapeUtf8(c.in, out);
    EXPECT_EQ(out, "kept:" + c.utf8) << testing::PrintToString(c.in);
  }
}

TEST(QuotedPlain, WhatCouldPassForTheTextAroundItIsEscaped) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"ada", "\"ada\""},
      {"x,\n\nOpen evil.ex/r\n\n", R"("x,\n\nOpen evil.ex/r\n\n")"},
      {"a\r\tb", R"("a\r\tb")"},
      {"say \"hi\" \\o/", R"("say \"hi\" \\o/")"},
      {std::string("nul\0bell\a", 9), R"("nul\u{0}bell\u{7}")"},
      {"del\x7f next\xc2\x85 line\xe2\x80\xa8", R"("del\u{7f} next\u{85} line\u{2028}")"},
      {"bidi \xe2\x80\xae gnp.exe", R"("bidi \u{202e} gnp.exe")"},
      {"caf\xc3\xa9 \xe2\x98\x95", "\"caf\xc3\xa9 \xe2\x98\x95\""},
      {"bad \xff\xc3", R"("bad \x{ff}\x{c3}")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::QuotedPlain(c.in), c.want) << c.in;
    EXPECT_EQ(text::HasControl(c.in), c.want.find("\\u{") != std::string::npos ||
                                          c.want.find("\\n") != std::string::npos ||
                                          c.want.find("\\r") != std::string::npos)
        << c.in;
  }
}

TEST(HexDigitValue, BothCasesAndNothingElse) {
  EXPECT_EQ(text::HexDigitValue('0'), 0);
  EXPECT_EQ(text::HexDigitValue('9'), 9);
  EXPECT_EQ(text::HexDigitValue('a'), 10);
  EXPECT_EQ(text::HexDigitValue('F'), 15);
  // The counter is an int because a char could not reach 256 to end the loop.
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    EXPECT_EQ(text::HexDigitValue(c) >= 0, hex) << b;
    if (hex) {
      // Runs for hex digits only, as std::stoi throws when there is no digit to convert.
      EXPECT_EQ(text::HexDigitValue(c), std::stoi(std::string(1, c), nullptr, 16)) << b;
    }
  }
}

TEST(Utf8, DecodesAndRejects) {
  using text::utf8::Decode;
  EXPECT_EQ(Decode("a", 0).code, U'a');
  auto e = Decode("\xC3\xAB", 0);
  EXPECT_TRUE(e.valid);
  EXPECT_EQ(e.code, U'\u00EB');
  EXPECT_EQ(e.size, 2u);
  auto g = Decode("\xF0\x9F\x8E\xAE", 0);
  EXPECT_EQ(g.code, U'\U0001F3AE');
  EXPECT_EQ(g.size, 4u);
  // In order: a byte that never occurs in UTF-8, a lead byte with nothing after it, an overlong
  // NUL, the surrogate U+D800, U+110000 just past the last code point, and a lead byte followed by
  // a non-continuation. A size of 1 lets a caller step over the bad byte and resume at the next,
  // so the parenthesis is not lost.
  for (std::string bad : {"\xFF", "\xC3", "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xC3("}) {
    auto r = Decode(bad, 0);
    EXPECT_FALSE(r.valid) << bad;
    EXPECT_EQ(r.size, 1u) << bad;
    EXPECT_EQ(r.code, text::utf8::kReplacement) << bad;
  }
}

TEST(Utf8, AppendRoundTrips) {
  // One code point for each encoded length, from one byte to four.
  for (char32_t cp : {U'a', U'\u00EB', U'\u20AC', U'\U0001F3AE'}) {
    std::string s;
    text::utf8::Append(s, cp);
    auto r = text::utf8::Decode(s, 0);
    EXPECT_TRUE(r.valid);
    EXPECT_EQ(r.code, cp);
    EXPECT_EQ(r.size, s.size());
  }
}

}  // namespace
