#include "http/sniff.hpp"

#include <gtest/gtest.h>

namespace {

TEST(DetectContentType, Table) {
  using namespace std::string_literals;
  struct Case {
    std::string data;
    const char* type;
  } cases[] = {
      {"", "text/plain; charset=utf-8"},
      {"<!DOCTYPE html>\n<html>", "text/html; charset=utf-8"},
      {"  \n<HtMl><body>", "text/html; charset=utf-8"},
      {"<p>hi</p>", "text/html; charset=utf-8"},
      {"<!-- c -->", "text/html; charset=utf-8"},
      {"<pre>", "text/plain; charset=utf-8"},  // "<p" must be followed by space or '>'
      {"<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      // One signature stands for the table of them: binary bytes with a known
      // prefix name their type instead of application/octet-stream.
      {"\x89PNG\r\n\x1a\n0000"s, "image/png"},
      {"\xef\xbb\xbfhello"s, "text/plain; charset=utf-8"},
      {"\xfe\xff\x00h"s, "text/plain; charset=utf-16be"},
      {"plain words", "text/plain; charset=utf-8"},
      {"bin\x01ary"s, "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(http::DetectContentType(c.data), c.type) << c.data;
}

TEST(TypeByExtension, KnownAndUnknown) {
  EXPECT_EQ(http::TypeByExtension("site.CSS"), "text/css; charset=utf-8");
  EXPECT_EQ(http::TypeByExtension("/a.b/favicon.ico"), "image/x-icon");
  EXPECT_EQ(http::TypeByExtension("/a.b/README"), "");
  EXPECT_EQ(http::TypeByExtension("archive.unknownext"), "");
}

}  // namespace
