// Every output is escaped for the HTML context it stands in; hostile values
// must come out inert.
#include <gtest/gtest.h>

#include "render_helper.hpp"

namespace html {
namespace {

using nlohmann::json;
using testing::Render;

// One row of the tables below. The fixed parts of the template are part of the expected text too,
// so a row also shows that they pass through unchanged.
struct Case {
  const char* name;
  std::string tmpl;
  // An object whose keys are the names the template uses; json::object() stands for no data at
  // all.
  json data;
  std::string want;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of Case. No
// name generator is given, so tests are numbered: HtmlText/ContextTest.RendersEscaped/0 is shown
// with the parameter "breakout".
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ContextTest : public ::testing::TestWithParam<Case> {};

TEST_P(ContextTest, RendersEscaped) {
  const Case& c = GetParam();
  // The whole output is compared, so a doubled escape fails just as a missing one does. The
  // template is added to the message because the parameter prints only its name.
  EXPECT_EQ(Render(c.tmpl, c.data), c.want) << c.tmpl;
}

// Ends a double-quoted attribute and its tag, then opens a script element.
const std::string kBreakout = "\"><script>alert(1)</script>";
const std::string kScriptBreakout = "\");alert(1);//";

// Text and RCDATA elements (title, textarea) escape alike: angle brackets and ampersands by name,
// quotes by number. Bad bytes become U+FFFD, written EF BF BD: a NUL gives one, and FF C3 before
// "(" gives two, since "(" cannot continue C3 and is kept. The NUL row passes a length of 3, as
// the string would otherwise end at the NUL, and its expected text is split because \xBDb would
// read as one hex escape. Null and a missing path print nothing. Values in a comment vanish,
// leaving the two spaces around them.
INSTANTIATE_TEST_SUITE_P(
    HtmlText, ContextTest,
    ::testing::Values(
        Case{"breakout",
             "<p>{{ v }}</p>",
             {{"v", kBreakout}},
             "<p>&#34;&gt;&lt;script&gt;alert(1)&lt;/script&gt;</p>"},
        Case{
            "quotes_and_amp", "<p>{{ v }}</p>", {{"v", "Tom & 'Jerry'"}}, "<p>Tom &amp; &#39;Jerry&#39;</p>"},
        Case{"nul_byte",
             "<p>{{ v }}</p>",
             {{"v", std::string("a\0b", 3)}},
             "<p>a\xEF\xBF\xBD"
             "b</p>"},
        Case{"invalid_utf8", "<p>{{ v }}</p>", {{"v", "a\xFF\xC3(b"}}, "<p>a\xEF\xBF\xBD\xEF\xBF\xBD(b</p>"},
        Case{"valid_utf8_kept", "<p>{{ v }}</p>", {{"v", "Zoë 🎮"}}, "<p>Zoë 🎮</p>"},
        Case{"scalars",
             "{{ n }}|{{ f }}|{{ b }}|{{ z }}|{{ missing.x.y }}",
             {{"n", 42}, {"f", 1.5}, {"b", true}, {"z", nullptr}},
             "42|1.5|true||"},
        Case{"title_rcdata",
             "<title>{{ v }}</title>",
             {{"v", "</title><script>"}},
             "<title>&lt;/title&gt;&lt;script&gt;</title>"},
        Case{"textarea_rcdata",
             "<textarea>{{ v }}</textarea>",
             {{"v", "</textarea><b>"}},
             "<textarea>&lt;/textarea&gt;&lt;b&gt;</textarea>"},
        Case{"after_doctype", "<!DOCTYPE html><p>{{ v }}</p>", {{"v", "<"}}, "<!DOCTYPE html><p>&lt;</p>"},
        Case{"html_comment_dropped", "<!-- {{ v }} --><p>{{ v }}</p>", {{"v", "x"}}, "<!--  --><p>x</p>"}));

// In a quoted attribute, escaping the quotes is enough to keep the value inside. Without quotes, a
// space would end the value and start a new attribute, so spaces, equals signs and parentheses
// become numeric references too. An empty unquoted value needs a filler: "value= name=x" would
// make the browser read name=x as the value, hence zUnsafez. After the text "a" the value is not
// empty, so nothing is added. The last row puts a double-quoted and an unquoted attribute first,
// so the parser must leave both states correctly before it meets the single quote.
INSTANTIATE_TEST_SUITE_P(
    Attributes, ContextTest,
    ::testing::Values(
        Case{"double_quoted",
             "<input value=\"{{ v }}\">",
             {{"v", "\" onfocus=\"alert(1)"}},
             "<input value=\"&#34; onfocus=&#34;alert(1)\">"},
        Case{"single_quoted", "<input value='{{ v }}'>", {{"v", "' x='"}}, "<input value='&#39; x=&#39;'>"},
        Case{"unquoted",
             "<input value={{ v }}>",
             {{"v", "a b onmouseover=alert(1)"}},
             "<input value=a&#32;b&#32;onmouseover&#61;alert&#40;1&#41;>"},
        Case{"unquoted_empty", "<input value={{ v }} name=x>", {{"v", ""}}, "<input value=zUnsafez name=x>"},
        Case{"unquoted_after_text", "<input value=a{{ v }} name=x>", {{"v", ""}}, "<input value=a name=x>"},
        Case{"custom_element",
             "<stripe-pricing-table customer-session-client-secret=\"{{ s }}\">",
             {{"s", "cs_\"<x>"}},
             "<stripe-pricing-table customer-session-client-secret=\"cs_&#34;&lt;x&gt;\">"},
        Case{"after_other_attributes",
             "<a class=\"x\" id=y title='{{ v }}'>",
             {{"v", "<"}},
             "<a class=\"x\" id=y title='&lt;'>"}));

// A value that begins a URL has its scheme checked, whatever its case or leading space, and a
// refused one becomes the fragment #zUnsafez. Once "/users/" stands before it, "javascript:x"
// cannot be a scheme and passes. A whole URL keeps its own separators, then gets HTML escaping:
// the space becomes %20 and & becomes &amp;. A query part is encoded more strictly, so "a&b=c d"
// stays one parameter, a%26b%3Dc%20d. In an unquoted attribute the filler's own # is written
// &#35;. The name data-url is treated as a URL as well.
INSTANTIATE_TEST_SUITE_P(Urls, ContextTest,
                         ::testing::Values(Case{"javascript_blocked",
                                                "<a href=\"{{ u }}\">",
                                                {{"u", "javascript:alert(1)"}},
                                                "<a href=\"#zUnsafez\">"},
                                           Case{"mixed_case_blocked",
                                                "<a href=\"{{ u }}\">",
                                                {{"u", "JaVaScRiPt:alert(1)"}},
                                                "<a href=\"#zUnsafez\">"},
                                           Case{"leading_space_blocked",
                                                "<a href=\"{{ u }}\">",
                                                {{"u", " javascript:alert(1)"}},
                                                "<a href=\"#zUnsafez\">"},
                                           Case{"data_blocked",
                                                "<img src=\"{{ u }}\">",
                                                {{"u", "data:text/html,<script>"}},
                                                "<img src=\"#zUnsafez\">"},
                                           Case{"vbscript_in_action",
                                                "<form action=\"{{ u }}\">",
                                                {{"u", "vbscript:x"}},
                                                "<form action=\"#zUnsafez\">"},
                                           Case{"https_normalised",
                                                "<a href=\"{{ u }}\">",
                                                {{"u", "https://example.com/a b?q=1&r=2"}},
                                                "<a href=\"https://example.com/a%20b?q=1&amp;r=2\">"},
                                           Case{"mailto_allowed",
                                                "<a href=\"{{ u }}\">",
                                                {{"u", "mailto:a@b.example"}},
                                                "<a href=\"mailto:a@b.example\">"},
                                           Case{"relative_allowed",
                                                "<a href=\"{{ u }}\">",
                                                {{"u", "/account?x=1#top"}},
                                                "<a href=\"/account?x=1#top\">"},
                                           Case{"quote_breakout_encoded",
                                                "<a href=\"{{ u }}\">",
                                                {{"u", "/x\"onmouseover=alert(1)"}},
                                                "<a href=\"/x%22onmouseover=alert%281%29\">"},
                                           Case{"path_part",
                                                "<a href=\"/users/{{ n }}\">",
                                                {{"n", "javascript:x"}},
                                                "<a href=\"/users/javascript:x\">"},
                                           Case{"query_part",
                                                "<a href=\"/search?q={{ q }}\">",
                                                {{"q", "a&b=c d"}},
                                                "<a href=\"/search?q=a%26b%3Dc%20d\">"},
                                           Case{"unquoted_url",
                                                "<img src={{ u }}>",
                                                {{"u", "javascript:1"}},
                                                "<img src=&#35;zUnsafez>"},
                                           Case{"data_url_attribute",
                                                "<div data-url=\"{{ u }}\">",
                                                {{"u", "javascript:1"}},
                                                "<div data-url=\"#zUnsafez\">"}));

INSTANTIATE_TEST_SUITE_P(
    Scripts, ContextTest,
    ::testing::Values(
        Case{"script_value",
             "<script>var x = {{ v }};</script>",
             {{"v", "</script><script>alert(1)</script>"}},
             "<script>var x = "
             "\"\\u003c/script\\u003e\\u003cscript\\u003ealert(1)\\u003c/script\\u003e\";</script>"},
        Case{"script_object",
             "<script>var x = {{ v }};</script>",
             {{"v", {{"a", {1, "x&y"}}}}},
             "<script>var x = {\"a\":[1,\"x\\u0026y\"]};</script>"},
        Case{"script_missing_is_null", "<script>var x = {{ v }};</script>", json::object(),
             "<script>var x = null;</script>"},
        Case{"script_line_separators",
             "<script>var x = {{ v }};</script>",
             {{"v", "a\u2028b\u2029c'"}},
             "<script>var x = \"a\\u2028b\\u2029c\\u0027\";</script>"},
        Case{"script_invalid_utf8",
             "<script>var x = {{ v }};</script>",
             {{"v", "a\xFF"}},
             "<script>var x = \"a\xEF\xBF\xBD\";</script>"},
        Case{"single_quoted_string",
             "<script>var s = '{{ v }}';</script>",
             {{"v", "'; alert(1); '"}},
             "<script>var s = '\\u0027; alert(1); \\u0027';</script>"},
        Case{"double_quoted_string",
             "<script>var s = \"{{ v }}\";</script>",
             {{"v", "\\\"\n"}},
             "<script>var s = \"\\\\\\u0022\\n\";</script>"},
        Case{"regexp",
             "<script>var r = /{{ v }}/;</script>",
             {{"v", "a.b/c"}},
             "<script>var r = /a\\.b\\/c/;</script>"},
        Case{"empty_regexp",
             "<script>var r = /{{ v }}/;</script>",
             {{"v", ""}},
             "<script>var r = /(?:)/;</script>"},
        Case{"after_regexp_with_quote",
             "<script>var r = /'/; var y = {{ v }};</script>",
             {{"v", "a"}},
             "<script>var r = /'/; var y = \"a\";</script>"},
        Case{"after_return_regexp",
             "<script>function f() { return /'/; } var y = {{ v }};</script>",
             {{"v", "a"}},
             "<script>function f() { return /'/; } var y = \"a\";</script>"},
        Case{"division",
             "<script>var z = a / {{ v }} / 2;</script>",
             {{"v", 4}},
             "<script>var z = a / 4 / 2;</script>"},
        Case{"js_comment_dropped",
             "<script>// {{ v }}\n/* {{ v }} */x = 1;</script>",
             {{"v", "x"}},
             "<script>// \n/*  */x = 1;</script>"},
        Case{"event_handler",
             "<button onclick=\"go({{ v }})\">",
             {{"v", "\"); alert(1); (\""}},
             "<button onclick=\"go(&#34;\\&#34;); alert(1); (\\&#34;&#34;)\">"},
        Case{"event_handler_entity_quotes",
             "<button onclick=\"alert(&#39;{{ v }}&#39;)\">",
             {{"v", "x'y"}},
             "<button onclick=\"alert(&#39;x\\u0027y&#39;)\">"},
        // Browsers decode these quotes too: the output stands inside the string.
        Case{"event_handler_legacy_quote_without_semicolon",
             "<a onclick=\"f(&quot {{ v }}&QUOT)\">",
             {{"v", kScriptBreakout}},
             "<a onclick=\"f(&quot \\u0022);alert(1);//&QUOT)\">"},
        Case{"event_handler_numeric_quote_without_semicolon",
             "<a onclick=\"f(&#34 {{ v }}&#x22)\">",
             {{"v", kScriptBreakout}},
             "<a onclick=\"f(&#34 \\u0022);alert(1);//&#x22)\">"},
        Case{"event_handler_overlong_numeric_quote",
             "<a onclick=\"f(&#0000000000000034;{{ v }}&#X000000000000022)\">",
             {{"v", kScriptBreakout}},
             "<a onclick=\"f(&#0000000000000034;\\u0022);alert(1);//&#X000000000000022)\">"},
        // Neither is a quote: a value past U+10FFFF is U+FFFD, however many
        // digits, and a legacy name followed by more letters is text.
        Case{"event_handler_out_of_range_numeric",
             "<a onclick=\"f(&#4294967330;{{ v }})\">",
             {{"v", kScriptBreakout}},
             "<a onclick=\"f(&#4294967330;&#34;\\&#34;);alert(1);//&#34;)\">"},
        Case{"event_handler_legacy_name_with_more_letters",
             "<a onclick=\"f(&quotx, {{ v }})\">",
             {{"v", kScriptBreakout}},
             "<a onclick=\"f(&quotx, &#34;\\&#34;);alert(1);//&#34;)\">"},
        Case{"after_script_element",
             "<script>var a = 1;</script><p>{{ v }}</p>",
             {{"v", "<"}},
             "<script>var a = 1;</script><p>&lt;</p>"}));

// A bare CSS value is not escaped but accepted or replaced whole: "#fff" and "blue" pass, while
// anything with parentheses, semicolons, quotes or tags in these rows becomes zUnsafez. Inside a
// CSS string the text is kept with hex escapes, so a quote becomes "\22 "; the space ends the
// escape and belongs to it, or a following hex digit would be read as part of the number. Inside
// url() the scheme check applies, and "/img/a b).png" becomes /img/a%20b%29.png, so the bracket
// cannot close the url early.
INSTANTIATE_TEST_SUITE_P(
    Styles, ContextTest,
    ::testing::Values(
        Case{"colour",
             "<style>p { color: {{ c }}; }</style>",
             {{"c", "#fff"}},
             "<style>p { color: #fff; }</style>"},
        Case{"expression",
             "<style>p { color: {{ c }}; }</style>",
             {{"c", "expression(alert(1))"}},
             "<style>p { color: zUnsafez; }</style>"},
        Case{"declaration_injection",
             "<style>p { color: {{ c }}; }</style>",
             {{"c", "red; background: url(javascript:x)"}},
             "<style>p { color: zUnsafez; }</style>"},
        Case{"end_tag",
             "<style>p { color: {{ c }}; }</style>",
             {{"c", "</style><script>"}},
             "<style>p { color: zUnsafez; }</style>"},
        Case{"style_attribute", "<p style=\"color: {{ c }}\">", {{"c", "blue"}}, "<p style=\"color: blue\">"},
        Case{"style_attribute_breakout",
             "<p style=\"color: {{ c }}\">",
             {{"c", "x\" onclick=\"y"}},
             "<p style=\"color: zUnsafez\">"},
        Case{"css_string",
             "<style>p::before { content: \"{{ s }}\"; }</style>",
             {{"s", "\"</style>"}},
             "<style>p::before { content: \"\\22 \\3c \\2f style\\3e \"; }</style>"},
        Case{"css_url_blocked",
             "<style>p { background: url({{ u }}); }</style>",
             {{"u", "javascript:alert(1)"}},
             "<style>p { background: url(#zUnsafez); }</style>"},
        Case{"css_url_encoded",
             "<style>p { background: url({{ u }}); }</style>",
             {{"u", "/img/a b).png"}},
             "<style>p { background: url(/img/a%20b%29.png); }</style>"},
        Case{"css_comment_dropped", "<style>/* {{ c }} */</style>", {{"c", "x"}}, "<style>/*  */</style>"}));

}  // namespace
}  // namespace html
