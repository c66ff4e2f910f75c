/*
 * Checks that HTTP dates convert to and from seconds since the epoch, and that text off the
 * accepted forms gives no value.
 */
#include "http/date.hpp"

#include <gtest/gtest.h>

namespace {

TEST(HttpDate, ReadsTheThreeFormsAndWritesTheFirst) {
  const time_t when = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
  EXPECT_EQ(http::FormatHttpDate(when), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(http::FormatHttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  for (const char* form :
       {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994"})
    EXPECT_EQ(http::ParseHttpDate(form), when) << form;
  // The last two differ from an accepted form only by a missing zone and by trailing text.
  for (const char* bad : {"yesterday", "", "Sun, 06 Nov 1994 08:49:37", "Sun, 06 Nov 1994 08:49:37 GMT x"})
    EXPECT_EQ(http::ParseHttpDate(bad), std::nullopt) << bad;
}

}  // namespace
