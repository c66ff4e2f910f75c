// The download's Content-Disposition: whatever the name holds, one
// attachment with one plain name and the name itself percent-encoded.
#include <gtest/gtest.h>

#include "http/attachment.hpp"

namespace {

TEST(AttachmentDisposition, AnyNameStaysInsideItsParameters) {
  struct Case {
    std::string name, header;
  };
  const std::vector<Case> cases = {
      {"player-hub-data-ada.json",
       "attachment; filename=\"player-hub-data-ada.json\"; filename*=UTF-8''player-hub-data-ada.json"},
      {"a\"b;c d.json", "attachment; filename=\"a_b_c_d.json\"; filename*=UTF-8''a%22b%3Bc%20d.json"},
      {"../x\r\nSet-Cookie: y",
       "attachment; filename=\".._x__Set-Cookie__y\"; filename*=UTF-8''..%2Fx%0D%0ASet-Cookie%3A%20y"},
      {"\xc3\xa9l\xc3\xa8ve", "attachment; filename=\"__l__ve\"; filename*=UTF-8''%C3%A9l%C3%A8ve"},
  };
  for (const Case& c : cases) EXPECT_EQ(http::AttachmentDisposition(c.name), c.header) << c.name;
}

}  // namespace
