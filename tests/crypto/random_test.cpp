/*
 * Checks the length RandomBytes returns, from zero to 1 MiB, and that eight 16-byte draws differ,
 * since a set would merge equal ones.
 */
#include "crypto/random.hpp"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(RandomBytes, GivesTheLengthAskedAndFreshBytesEachTime) {
  EXPECT_EQ(crypto::RandomBytes(0).value(), "");
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    auto bytes = crypto::RandomBytes(16);
    ASSERT_TRUE(bytes) << bytes.error().text();
    EXPECT_EQ(bytes->size(), 16u);
    seen.insert(*bytes);
  }
  EXPECT_EQ(seen.size(), 8u);
  EXPECT_EQ(crypto::RandomBytes(1 << 20).value().size(), size_t{1} << 20);
}

}  // namespace
