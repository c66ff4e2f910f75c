// What a handler writes is what is sent: the headers as they were when the
// status was written, the body's pieces in order whatever holds their bytes.
#include "http/response.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

TEST(ResponseWriter, HeadersChangedAfterTheStatusAreNotSent) {
  http::ResponseWriter w;
  w.header().Set("X-Before", "1");
  w.WriteHeader(201);
  w.header().Set("X-After", "2");
  w.header().Del("X-Before");
  w.WriteHeader(500);  // ignored, as the changes above are
  EXPECT_EQ(w.status(), 201);
  EXPECT_EQ(w.sent_header().Get("X-Before"), "1");
  EXPECT_FALSE(w.sent_header().Has("X-After"));
  // The handler still reads back what it changed.
  EXPECT_EQ(w.header().Get("X-After"), "2");
  EXPECT_FALSE(w.header().Has("X-Before"));
}

TEST(ResponseWriter, SharedBytesKeepTheirPlaceAmongTheBody) {
  auto held = std::make_shared<const std::string>("0123456789");
  http::ResponseWriter w;
  w.WriteShared(held, 2, 5);
  w.Write("-");
  w.WriteShared(held, 0, 1);
  w.Write("+");
  w.Write("!");  // joins the inline bytes before it
  std::string body;
  for (const auto& piece : w.body()) body += piece.InMemory();
  EXPECT_EQ(body, "23456-0+!");
  EXPECT_EQ(w.body().size(), 4u);
  EXPECT_EQ(w.body_size(), body.size());
  EXPECT_EQ(w.body_prefix(), "23456");
}

}  // namespace
