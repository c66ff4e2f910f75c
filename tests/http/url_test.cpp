/*
 * Pins how a request target becomes a path to route on: ParseTarget splits off the query and
 * decodes the path, PercentDecode undoes escapes, and CanonicalPath and CleanPath remove dot
 * segments and doubled slashes.
 */
#include "http/url.hpp"

#include <gtest/gtest.h>

namespace {

TEST(CanonicalPath, CleansAsTheRouteTableRedirects) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", "/"},
      {"/", "/"},
      {"account", "/account"},
      {"//account", "/account"},
      {"/a/./b", "/a/b"},
      {"/a/../b", "/b"},
      {"/../../etc/passwd", "/etc/passwd"},
      {"/static/", "/static/"},
      {"/static//css/", "/static/css/"},
      {"/a/b/..", "/a"},
      {"/a/b/../", "/a/"},
      {"/a/%2e%2e/b", "/a/%2e%2e/b"},  // escapes are not dot segments
      {"/..", "/"},
      {"/./", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(http::CanonicalPath(c.in), c.out) << c.in;
}

// Unlike CanonicalPath, CleanPath leaves a relative path relative: "../x" keeps its dots and an
// empty path becomes ".", where CanonicalPath gives "/".
TEST(CleanPath, NeverClimbsAboveRoot) {
  EXPECT_EQ(http::CleanPath("/../../x"), "/x");
  EXPECT_EQ(http::CleanPath("../x"), "../x");
  EXPECT_EQ(http::CleanPath(""), ".");
  EXPECT_EQ(http::CleanPath("a/.."), ".");
}

TEST(PercentDecode, RejectsBrokenEscapes) {
  EXPECT_EQ(http::PercentDecode("/st%61tic/%2F"), "/static//");
  // The length is given because a plain "\0" literal would compare as an empty string.
  EXPECT_EQ(http::PercentDecode("%00"), std::string(1, '\0'));
  for (const char* bad : {"%", "%4", "%zz", "/a%g1", "%%"}) EXPECT_FALSE(http::PercentDecode(bad)) << bad;
}

TEST(ParseTarget, SplitsOriginAndAbsoluteForms) {
  auto t = http::ParseTarget("/login?next=1");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->raw_path, "/login");
  EXPECT_EQ(t->query, "next=1");
  EXPECT_TRUE(t->has_query);

  t = http::ParseTarget("http://example.com/a%20b?");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->raw_path, "/a%20b");
  EXPECT_EQ(t->path, "/a b");
  // has_query tells a bare "?" from no "?" at all, as the query is empty in both.
  EXPECT_TRUE(t->has_query);
  EXPECT_EQ(t->query, "");

  EXPECT_FALSE(http::ParseTarget("/a%zz"));
  EXPECT_FALSE(http::ParseTarget(std::string("/a\0b", 4)));
  EXPECT_FALSE(http::ParseTarget(""));
}

}  // namespace
