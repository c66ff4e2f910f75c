// Template syntax: values, conditions, loops, blocks, parse errors and limits.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "render_helper.hpp"

namespace html {
namespace {

using nlohmann::json;
using testing::Render;
using testing::RenderSet;

// Runs small inline templates through the engine and compares the output or the error text. Tests
// go through Render, which parses a single layout named base.html, or RenderSet, which adds page
// templates after it; both fold errors into the returned string. Where the error code or the
// template name matters, a test calls Parse or ParseFiles itself and then Execute. The tests share
// no state, and only the one for files touches the disk.
TEST(Values, DottedPathsMapsAndIndexes) {
  const json data = {{"Account", {{"Username", "ann"}, {"ID", 7}}},
                     {"FormErrors", {{"username", "This field cannot be blank"}}},
                     {"Prices", {"a", "b"}}};
  EXPECT_EQ(Render("{{ Account.Username }}/{{ Account.ID }}/{{ FormErrors.username }}/{{ Prices.1 }}", data),
            "ann/7/This field cannot be blank/b");
  // A map that is absent, null or of another type yields nothing.
  for (const json& errors : {json(), json("text"), json::array()}) {
    EXPECT_EQ(Render("[{{ FormErrors.username }}]", {{"FormErrors", errors}}), "[]");
  }
  EXPECT_EQ(Render("[{{ FormErrors.username }}{{ Prices.9 }}{{ Prices.x }}]", json::object()), "[]");
  EXPECT_EQ(Render("[{{ a }}]", json::array({1, 2})), "[]");  // data that is not an object
}

// Null, false, zero of either number type and empty strings, lists and maps count as false.
// Content is not looked into: the string 0, a list holding 0 and a map whose only value is 0 are
// all true.
TEST(Conditions, Truthiness) {
  const std::vector<std::pair<json, bool>> table = {
      {json(), false},
      {false, false},
      {0, false},
      {0.0, false},
      {"", false},
      {json::array(), false},
      {json::object(), false},
      {true, true},
      {1, true},
      {-1, true},
      {"0", true},
      {json::array({0}), true},
      {json{{"a", 0}}, true},
  };
  for (const auto& [value, truthy] : table)
    EXPECT_EQ(Render("{% if v %}T{% else %}F{% endif %}", {{"v", value}}), truthy ? "T" : "F")
        << value.dump();
  EXPECT_EQ(Render("{% if missing.deep %}T{% else %}F{% endif %}"), "F");
}

TEST(Conditions, OperatorsAndBranches) {
  const json data = {{"a", 1}, {"b", 0}, {"s", "x"}, {"f", 1.0}};
  // Numbers compare by value across types, so a == f holds for 1 and 1.0, while a == true does not
  // hold although a is truthy. An absent variable equals none.
  const std::vector<std::pair<std::string, bool>> table = {
      {"a == 1", true},          {"a != 1", false},
      {"a == f", true},          {"s == 'x'", true},
      {"s == \"y\"", false},     {"not b", true},
      {"not not a", true},       {"a and b", false},
      {"a or b", true},          {"not a or b", false},
      {"not (a and b)", true},   {"b or a and s == 'x'", true},
      {"(b or a) and b", false}, {"missing == none", true},
      {"a == true", false},      {"s != 'x' or a == -1", false},
  };
  for (const auto& [cond, want] : table)
    EXPECT_EQ(Render("{% if " + cond + " %}T{% else %}F{% endif %}", data), want ? "T" : "F") << cond;

  const std::string chain =
      "{% if n == 1 %}one{% elif n == 2 %}two{% elif n == 3 %}three{% else %}many{% endif %}";
  EXPECT_EQ(Render(chain, {{"n", 1}}), "one");
  EXPECT_EQ(Render(chain, {{"n", 3}}), "three");
  EXPECT_EQ(Render(chain, {{"n", 9}}), "many");
  EXPECT_EQ(Render("{% if n %}x{% endif %}.", {{"n", 0}}), ".");
}

TEST(Conditions, OptionalAttributes) {
  // The space before each optional attribute sits inside the condition, so skipping it leaves no
  // gap. After each endif comes a space or >, which the engine demands of a condition that ends
  // inside a tag.
  const std::string input =
      "<input type=\"text\"{% if x %} disabled{% endif %} required{% if x %} title=\"{{ v }}\"{% endif %}>";
  EXPECT_EQ(Render(input, {{"x", true}, {"v", "\""}}),
            "<input type=\"text\" disabled required title=\"&#34;\">");
  EXPECT_EQ(Render(input, {{"x", false}}), "<input type=\"text\" required>");
  // x is absent, so id is skipped and href follows the tag name directly. The engine must still
  // know href as a URL attribute, and it puts #zUnsafez in place of the javascript: value.
  EXPECT_EQ(Render("<a{% if x %} id=a{% endif %} href=\"{{ u }}\">", {{"u", "javascript:x"}}),
            "<a href=\"#zUnsafez\">");
}

TEST(Loops, IterateShadowAndFallBack) {
  const json data = {{"Prices", {{{"id", "p1"}}, {{"id", "p2"}}}}, {"p", "outer"}, {"tags", {"x", "y"}}};
  // p is the loop item inside the body and the outer value again after endfor.
  EXPECT_EQ(Render("{% for p in Prices %}[{{ p.id }}]{% endfor %}{{ p }}", data), "[p1][p2]outer");
  EXPECT_EQ(
      Render("{% for p in Prices %}{% for t in tags %}{{ p.id }}{{ t }} {% endfor %}{% endfor %}", data),
      "p1x p1y p2x p2y ");
  // Nothing named Empty exists in the data; an absent list runs the else part, just as a value
  // that is not a list does.
  EXPECT_EQ(Render("{% for p in Empty %}x{% else %}none{% endfor %}", data), "none");
  EXPECT_EQ(Render("{% for p in p %}x{% else %}none{% endfor %}", data), "none");  // not an array
  EXPECT_EQ(Render("<ul>{% for t in tags %}<li>{{ t }}</li>{% endfor %}</ul>", {{"tags", {"<b>"}}}),
            "<ul><li>&lt;b&gt;</li></ul>");
}

TEST(Syntax, CommentsAndWhitespaceControl) {
  EXPECT_EQ(Render("a{# {{ ignored }} {% if %} #}b"), "ab");
  // A - inside a delimiter removes all whitespace on that side, line breaks included, up to the
  // next text.
  EXPECT_EQ(Render("<p>\n  {%- if true -%}\n  x\n  {%- endif -%}\n</p>"), "<p>x</p>");
  EXPECT_EQ(Render("[ {{- v -}} ]", {{"v", 1}}), "[1]");
  // A closing delimiter within quotes belongs to the string and does not end the tag.
  EXPECT_EQ(Render("{{ '}}' }}{% if '%}' == '%}' %}ok{% endif %}"), "}}ok");
  EXPECT_EQ(Render("{ a } {x {% if true %}y{% endif %}"), "{ a } {x y");
}

// Text of a page outside its blocks is dropped, as the ignored text case shows. An endblock may
// repeat the name of its block, but need not.
TEST(Blocks, PageReplacesLayoutBlocks) {
  const std::string layout =
      "<title>{% block title %}Site{% endblock %}</title>"
      "<main>{% block content %}default{% endblock %}</main>";
  EXPECT_EQ(
      RenderSet({{"base.html", layout}, {"page.html", "{% block content %}<p>{{ v }}</p>{% endblock %}"}},
                {{"v", "<i>"}}),
      "<title>Site</title><main><p>&lt;i&gt;</p></main>");
  // A page that leaves a block out gets the layout's default.
  EXPECT_EQ(RenderSet({{"base.html", layout}, {"page.html", "ignored text\n"}}, json::object()),
            "<title>Site</title><main>default</main>");
  // A later page overrides an earlier one.
  EXPECT_EQ(RenderSet({{"base.html", layout},
                       {"a.html", "{% block title %}A{% endblock %}"},
                       {"b.html", "{% block title %}B{% endblock title %}"}},
                      json::object()),
            "<title>B</title><main>default</main>");
}

// One value comes out in three forms because each block body is escaped for the spot where the
// layout places it: replaced in the link, unchanged as text, and quoted as a string in the script.
TEST(Blocks, PageBodyIsEscapedForTheLayoutsContext) {
  const std::string layout =
      "<a href=\"{% block link %}/{% endblock %}\">{% block text %}{% endblock %}</a>"
      "<script>var x = {% block js %}0{% endblock %};</script>";
  const std::string page =
      "{% block link %}{{ u }}{% endblock %}{% block text %}{{ u }}{% endblock %}{% block js %}{{ u }}{% "
      "endblock %}";
  EXPECT_EQ(RenderSet({{"base.html", layout}, {"page.html", page}}, {{"u", "javascript:x"}}),
            "<a href=\"#zUnsafez\">javascript:x</a><script>var x = \"javascript:x\";</script>");
}

TEST(Files, ParseFilesNamesTemplatesByBaseName) {
  const auto dir = std::filesystem::temp_directory_path() / ("html_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "base.html") << "<b>{% block content %}{% endblock %}</b>";
  std::ofstream(dir / "index.html") << "{% block content %}{{ v }}{% endblock %}";
  std::ofstream(dir / "bad.html") << "\n{% block content %}{{ v {% endblock %}";

  auto set = ParseFiles({(dir / "base.html").string(), (dir / "index.html").string()});
  ASSERT_TRUE(set) << set.error().text();
  EXPECT_EQ(set->Name(), "base.html");
  auto out = set->Execute({{"v", "&"}});
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "<b>&amp;</b>");

  // Open and read errors name the full path, while template errors name only the file, as in
  // bad.html:2.
  const std::string missing = (dir / "nope.html").string();
  auto none = ParseFiles({(dir / "base.html").string(), missing});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "open " + missing + ": No such file or directory");
  EXPECT_EQ(none.error().code(), err::Code::kNotFound);

  auto bad = ParseFiles({(dir / "base.html").string(), (dir / "bad.html").string()});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text().rfind("template: bad.html:2: ", 0), 0u) << bad.error().text();
  EXPECT_EQ(bad.error().code(), err::Code::kInvalidArgument);

  // A directory opens but cannot be read: neither missing nor forbidden.
  auto unreadable = ParseFiles({dir.string()});
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().text(), "read " + dir.string() + ": Is a directory");
  EXPECT_EQ(unreadable.error().code(), err::Code::kInternal);

  if (::geteuid() != 0) {  // root reads whatever the mode says
    // Done last, because index.html had to be readable for the first parse. base.html stays
    // readable, so the refusal comes from the second file. remove_all still works, since deleting
    // a file depends on the rights of its directory.
    std::filesystem::permissions(dir / "index.html", std::filesystem::perms::none);
    auto forbidden = ParseFiles({(dir / "base.html").string(), (dir / "index.html").string()});
    ASSERT_FALSE(forbidden);
    EXPECT_EQ(forbidden.error().code(), err::Code::kPermissionDenied) << forbidden.error().text();
  }
  std::filesystem::remove_all(dir);
}

// Calls Parse directly because RenderSet returns text only and the error code would be lost.
// Parsing succeeds; the limit strikes in Execute, whose error still names the template and line.
TEST(Errors, ExecutionLimitsAreInvalidArgument) {
  auto set =
      Parse({{"base.html",
              "{% for a in m %}{% for b in m %}{% for c in m %}{% endfor %}{% endfor %}{% endfor %}"}});
  ASSERT_TRUE(set) << set.error().text();
  json many = json::array();
  for (int i = 0; i < 2000; ++i) many.push_back(i);
  auto out = set->Execute({{"m", many}});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().code(), err::Code::kInvalidArgument);
  EXPECT_EQ(out.error().text().rfind("template: base.html:1: execution takes more than ", 0), 0u)
      << out.error().text();

  auto none = Parse({});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code(), err::Code::kInvalidArgument);
  EXPECT_EQ(none.error().text(), "template: no templates to parse");
}

// Used by both error tables. want leaves out the leading "error: " that the render helpers add;
// the loops put it in front.
struct ErrorCase {
  std::string tmpl;
  std::string want;  // the start of the error text
};

TEST(Errors, ReportFileLineAndReason) {
  // Many rows guard one rule: what follows a condition must sit in one known context, whichever
  // branch ran. With /x, then ?q=1 under a condition, then an output, the output lies in the query
  // if q is true and in the path otherwise, so no single escaping fits. An href opened only in the
  // if branch fails likewise, as skipping that branch leaves plain text. Character references are
  // held to a similar rule: no output or tag may cut into one.
  const std::vector<ErrorCase> table = {
      {"<{{ x }}>", "template: base.html:1: output inside a tag name"},
      {"<p>\n</{{ x }}>", "template: base.html:2: output inside a tag name"},
      {"<a {{ x }}>", "template: base.html:1: output inside a tag where an attribute name belongs"},
      {"<a\n title{{ x }}=1>", "template: base.html:2: output inside a tag where an attribute name belongs"},
      {"x\n{% if a %}<a href=\"{% endif %}\">", "template: base.html:2: branches end in different contexts"},
      {"{% if a %}<script>{% else %}<style>{% endif %}",
       "template: base.html:1: branches end in different contexts"},
      // A name still being read may go on: "o" + "nclick" must not pass as two attributes.
      {"<a o{% if c %}x{% endif %}nclick=\"{{ v }}\">",
       "template: base.html:1: a condition that ends inside a tag must be followed by a space, '/' or '>'"},
      {"<a{% if c %} href{% else %} title{% endif %}=\"{{ v }}\">",
       "template: base.html:1: a condition that ends inside a tag must be followed by a space, '/' or '>'"},
      {"<a{% if c %} href{% else %} title{% endif %} =\"{{ v }}\">",
       "template: base.html:1: output in the value of an attribute whose name depends on the branch taken"},
      {"{% if c %}<script{% else %}<style{% endif %}>",
       "template: base.html:1: branches end in different contexts"},
      {"{% for x in xs %}<a href=\"{% endfor %}\">", "template: base.html:1: the loop body ends in"},
      {"<a href=\"/x{% if q %}?q=1{% endif %}{{ v }}\">",
       "template: base.html:1: output in a URL whose part (path or query) depends on the branch taken"},
      {"\n\n{% if x %}", "template: base.html:3: {% if %} is never closed by {% endif %}"},
      {"{% for x in xs %}", "template: base.html:1: {% for %} is never closed"},
      {"{% for in xs %}{% endfor %}", "template: base.html:1: {% for %} must read"},
      {"a\n{{ x", "template: base.html:2: unclosed {{"},
      {"{% if x", "template: base.html:1: unclosed {%"},
      {"{# x", "template: base.html:1: unclosed comment"},
      {"{% endif %}", "template: base.html:1: unexpected {% endif %}"},
      {"{% if a %}{% else b %}{% endif %}", "template: base.html:1: {% else %} takes no condition"},
      {"{% frob %}", "template: base.html:1: unknown tag \"frob\""},
      {"{% %}", "template: base.html:1: empty {% %}"},
      {"{{ a == }}", "template: base.html:1: missing value in expression"},
      {"{{ a b }}", "template: base.html:1: unexpected \"b\" in expression"},
      {"{{ (a }}", "template: base.html:1: missing ) in expression"},
      {"{{ 'a }}", "template: base.html:1: unclosed {{"},
      {"{{ a. }}", "template: base.html:1: missing name after . in expression"},
      {"<script>var s = `{{ x }}`;</script>",
       "template: base.html:1: output inside a JavaScript template literal"},
      {"<p>\n\n<script>var r = /[a{{ x }}]/;</script>",
       "template: base.html:3: text ends inside a regular expression character class"},
      {"<p>\n<script>", "template: base.html:2: template ends inside a script"},
      {"<a href=\"{{ x }}",
       "template: base.html:1: template ends inside a quoted URL attribute value (at its start)"},
      {"<!DOCTYPE {{ x }}>", "template: base.html:1: output inside a markup declaration"},
      // A reference the engine cannot read as the browser does.
      {"<a onclick=\"f(1,\n&bsol;{{ v }})\">",
       "template: base.html:2: the character reference &bsol; in an attribute value is not one the engine "
       "decodes"},
      {"<a onclick=\"f(&quot{{ v }}&quot)\">",
       "template: base.html:1: a character reference in an attribute value runs into an output or tag"},
      {"<a href=\"/x?a=1&{% if b %}amp;{% endif %}c={{ v }}\">",
       "template: base.html:1: a character reference in an attribute value runs into an output or tag"},
      {"{% block %}{% endblock %}", "template: base.html:1: {% block %} needs a name"},
      {"{% block a %}{% endblock %}{% block a %}{% endblock %}",
       "template: base.html:1: block \"a\" is defined twice"},
      {"{% block a %}<a href=\"{% endblock %}\">", "template: base.html:1: block \"a\" ends in"},
      {"{% block a %}x{% endblock b %}", "template: base.html:1: {% endblock b %} closes block \"a\""},
  };
  for (const auto& c : table) {
    const std::string got = Render(c.tmpl);
    // Only the start is compared, so a row may stop before the details, as after "the loop body
    // ends in".
    EXPECT_EQ(got.rfind("error: " + c.want, 0), 0u) << c.tmpl << "\n got: " << got;
  }
}

// A page block is read in the context its place in the layout gives it and must end in the context
// the layout expects, since the layout's own text carries on from there. A body that leaves an
// href open is refused for that reason. In the script case an expression may start where the block
// stands, while the page's x ends one; a / would then mean division instead of opening a regular
// expression.
TEST(Errors, PageTemplatesMayOnlyDefineKnownBlocks) {
  const std::string layout = "<main>{% block content %}{% endblock %}</main>";
  const std::vector<ErrorCase> table = {
      {"{% block sidebar %}x{% endblock %}", "template: page.html:1: block \"sidebar\" is not in base.html"},
      {"\n{{ v }}", "template: page.html:2: output outside a {% block %} in a page template"},
      {"{% if x %}{% endif %}", "template: page.html:1: only {% block %} may stand at the top"},
      {"{% block content %}<a href=\"x{% endblock %}\">", "template: page.html:1: block \"content\" ends in"},
      {"{% block content %}\n<{{ v }}{% endblock %}", "template: page.html:2: output inside a tag name"},
  };
  for (const auto& c : table) {
    const std::string got = RenderSet({{"base.html", layout}, {"page.html", c.tmpl}}, json::object());
    EXPECT_EQ(got.rfind("error: " + c.want, 0), 0u) << c.tmpl << "\n got: " << got;
  }
  // The two script states that a '/' tells apart are named apart.
  EXPECT_EQ(
      RenderSet({{"base.html", "<script>{% block content %}{% endblock %}</script>"},
                 {"page.html", "{% block content %}x{% endblock %}"}},
                json::object()),
      "error: template: page.html:1: block \"content\" ends in a script (after an expression) but must end "
      "in a script (where an expression may start)");
}

std::string Repeat(std::string_view s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

TEST(Limits, HostileTemplatesFailCleanly) {
  // Sixty levels must still work, so a nesting limit below that would break this check.
  EXPECT_EQ(Render(Repeat("{% if true %}", 60) + "x" + Repeat("{% endif %}", 60)), "x");
  EXPECT_NE(
      Render(Repeat("{% if true %}", 100000) + Repeat("{% endif %}", 100000)).find("nesting is deeper than"),
      std::string::npos);
  // An expression can nest through parentheses and through repeated not, and both must run into
  // the depth limit.
  EXPECT_NE(Render("{{ " + Repeat("(", 100000) + "a" + Repeat(")", 100000) + " }}").find("nested too deeply"),
            std::string::npos);
  EXPECT_NE(Render("{{ " + Repeat("not ", 100000) + "a }}").find("nested too deeply"), std::string::npos);
  // A chain of or stays flat instead of nesting, so it meets a separate limit on the number of
  // operators.
  EXPECT_NE(Render("{{ a" + Repeat(" or a", 100000) + " }}").find("too many operators"), std::string::npos);
  // One byte over the limit, given as text in memory: the size is checked in Parse as well, not
  // only when files are read.
  EXPECT_NE(Render(std::string(kMaxTemplateBytes + 1, 'x')).find("larger than"), std::string::npos);
  // A < that no tag name follows is text. An error result would begin with err, so three
  // characters are enough to tell.
  EXPECT_EQ(Render(std::string(100000, '<')).substr(0, 3), "<<<");  // odd literal text is fine
}

TEST(Limits, HostileDataStopsExecution) {
  // 2000^3 rounds would take minutes; the step budget stops them.
  json many = json::array();
  for (int i = 0; i < 2000; ++i) many.push_back(i);
  // The bodies are empty, so the output stays empty and the output limit cannot be what ends the
  // run.
  const std::string loops =
      "{% for a in m %}{% for b in m %}{% for c in m %}{% endfor %}{% endfor %}{% endfor %}";
  EXPECT_NE(Render(loops, {{"m", many}}).find("steps"), std::string::npos);
  // Output beyond the cap is an error, not an unbounded buffer.
  json big = json::array();
  // Two loops over 300 entries of 1000 characters would write 300 * 300 * 1000 = 90,000,000
  // characters in just 90,000 inner rounds, so the output limit is reached before the step limit.
  for (int i = 0; i < 300; ++i) big.push_back(std::string(1000, 'x'));
  const std::string out =
      Render("{% for a in m %}{% for b in m %}{{ a }}{% endfor %}{% endfor %}", {{"m", big}});
  EXPECT_NE(out.find("output is larger than"), std::string::npos) << out.substr(0, 100);
}

}  // namespace
}  // namespace html
