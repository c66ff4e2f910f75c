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
      {"%PDF-1.4", "application/pdf"},
      {"\x89PNG\r\n\x1a\n0000"s, "image/png"},
      {"GIF89a...", "image/gif"},
      {"\xff\xd8\xff\xe0"s, "image/jpeg"},
      {"\x00\x00\x01\x00\x01\x00"s, "image/x-icon"},
      {"\x1f\x8b\x08\x00"s, "application/x-gzip"},
      {"PK\x03\x04"s, "application/zip"},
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
