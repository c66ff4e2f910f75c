#include "crypto/client_shares.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using crypto::ClientShares;

// A client holds at most its share; others are untouched by it, and a place
// let go (the share's destruction) is free again.
TEST(ClientShares, AClientHoldsAtMostItsShare) {
  ClientShares shares(2);
  std::vector<std::optional<err::Result<ClientShares::Share>>> held;
  for (int i = 0; i < 2; ++i) {
    held.emplace_back(shares.Take("203.0.113.5"));
    ASSERT_TRUE(*held.back());
  }
  auto refused = shares.Take("203.0.113.5");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), crypto::ErrShareInUse);
  {
    auto other = shares.Take("198.51.100.7");
    EXPECT_TRUE(other);
    EXPECT_EQ(shares.clients(), 2u);
  }
  EXPECT_EQ(shares.clients(), 1u);

  // A share moved elsewhere is released once, by its new holder.
  auto moved = std::move(**held.front());
  held.front().reset();
  EXPECT_FALSE(shares.Take("203.0.113.5"));
  { auto gone = std::move(moved); }
  EXPECT_TRUE(shares.Take("203.0.113.5"));
  held.clear();
  EXPECT_EQ(shares.clients(), 0u);
}

}  // namespace
