/*
 * Checks cookie handling in both directions: reading names and values from a request's Cookie
 * headers, and writing one Set-Cookie line. Parsing runs over a table of header lines whose
 * results Joined flattens to text, while the lookup tests build their headers through WithCookies.
 * Formatting is compared with whole literal strings, so a changed attribute order or separator
 * fails as well.
 */
#include "http/cookie.hpp"

#include <gtest/gtest.h>

namespace {

// Puts each line into a Cookie header of its own, behind an unrelated Host header that the lookup
// has to pass over.
http::Headers WithCookies(std::initializer_list<std::string_view> lines) {
  http::Headers headers;
  headers.Add("Host", "example.test");
  for (auto line : lines) headers.Add("Cookie", line);
  return headers;
}

// Brackets keep the borders visible: the value "a=b" under the name c shows as [c=a=b], and no
// cookies give an empty string.
std::string Joined(const std::vector<http::Cookie>& cookies) {
  std::string out;
  for (const auto& c : cookies) out += "[" + c.name + "=" + c.value + "]";
  return out;
}

TEST(ParseCookies, SplitsEveryHeaderAndSkipsInvalidPairs) {
  struct Case {
    std::vector<std::string_view> lines;
    std::string want;
  };
  const Case cases[] = {
      {{}, ""},
      {{"a=1"}, "[a=1]"},
      {{"a=1; b=2", "c=3"}, "[a=1][b=2][c=3]"},
      {{"  a=1 ;;  b = 2 ; "}, "[a=1][b= 2]"},             // pairs trimmed, value kept as sent
      {{"a=\"quoted\"; b=\"\"; c=\""}, "[a=quoted][b=]"},  // a lone quote is an invalid value
      {{"flag; x="}, "[flag=][x=]"},
      {{"bad name=1; b@d=2; ok=3"}, "[ok=3]"},       // names are tokens
      {{"a=x\\y; a=\"in\"side\"; a=ok"}, "[a=ok]"},  // invalid values skipped
      {{"a=caf\xc3\xa9; b=tab\there; c=2"}, "[c=2]"},
      {{"=novalue; ==; c=a=b"}, "[c=a=b]"},
  };
  for (const auto& c : cases) {
    http::Headers headers;
    // The lower-case name must be found just like the "Cookie" that WithCookies adds.
    for (auto line : c.lines) headers.Add("cookie", line);
    EXPECT_EQ(Joined(http::ParseCookies(headers)), c.want) << (c.lines.empty() ? "" : c.lines[0]);
  }
}

TEST(FindCookie, GivesTheFirstValidCookieOfThatName) {
  // The first id holds a backslash and is skipped, so the search goes on into the second header
  // and stops at "first".
  auto headers = WithCookies({"x=0; id=bad\\value", "id=first; id=second"});
  EXPECT_EQ(http::FindCookie(headers, "id"), "first");
  EXPECT_EQ(http::FindCookie(headers, "x"), "0");
  EXPECT_EQ(http::FindCookie(headers, "ID"), std::nullopt);
  EXPECT_EQ(http::FindCookie(http::Headers{}, "id"), std::nullopt);
  EXPECT_EQ(http::FindCookie(WithCookies({"id="}), "id"), "");
}

TEST(FormatSetCookie, WritesPathAndOnlyTheAttributesAsked) {
  EXPECT_EQ(http::FormatSetCookie({.name = "id", .value = "abc=", .path = "/", .expires = {}, .max_age = {}}),
            "id=abc=; Path=/");
  EXPECT_EQ(
      http::FormatSetCookie({.name = "id", .value = "v", .path = "/", .expires = 1700000000, .max_age = 60}),
      "id=v; Path=/; Expires=Tue, 14 Nov 2023 22:13:20 GMT; Max-Age=60");
  // An empty path leaves Path out, an expiry of 0 is a real time (the epoch) rather than an unset
  // one, and a negative age is written as 0.
  EXPECT_EQ(http::FormatSetCookie({.name = "id", .value = "v", .path = "", .expires = 0, .max_age = -1}),
            "id=v; Expires=Thu, 01 Jan 1970 00:00:00 GMT; Max-Age=0");
  EXPECT_EQ(http::FormatSetCookie({.name = "id",
                                   .value = "v",
                                   .path = "/",
                                   .expires = 1700000000,
                                   .max_age = 60,
                                   .http_only = true,
                                   .same_site = http::SameSite::kLax}),
            "id=v; Path=/; Expires=Tue, 14 Nov 2023 22:13:20 GMT; Max-Age=60; HttpOnly; SameSite=Lax");
  EXPECT_EQ(http::FormatSetCookie({.name = "id",
                                   .value = "v",
                                   .path = "/",
                                   .expires = {},
                                   .max_age = {},
                                   .http_only = false,
                                   .same_site = http::SameSite::kStrict}),
            "id=v; Path=/; SameSite=Strict");
  // Values with a blank or comma are quoted; bytes a cookie cannot hold are dropped.
  EXPECT_EQ(http::FormatSetCookie({.name = "n", .value = "a b,c", .path = "/", .expires = {}, .max_age = {}}),
            "n=\"a b,c\"; Path=/");
  // The semicolon, quote, backslash and control byte go, which leaves "az"; the path loses its
  // semicolon. The \x01 escape ends before the z because z is no hex digit.
  EXPECT_EQ(http::FormatSetCookie(
                {.name = "n", .value = "a;\"\\\x01z", .path = "/x;y", .expires = {}, .max_age = {}}),
            "n=az; Path=/xy");
  EXPECT_EQ(
      http::FormatSetCookie({.name = "bad name", .value = "v", .path = "/", .expires = {}, .max_age = {}}),
      "");
}

}  // namespace
