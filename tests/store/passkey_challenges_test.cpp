// The passkey challenges against PostgreSQL: each is taken once, only for the
// use it was issued for, never after it expired, and one address cannot hold
// more than its share.
#include "store/passkey_challenges.hpp"

#include <gtest/gtest.h>

#include <string>

#include "store/errors.hpp"
#include "store_fixture.hpp"

namespace {

using namespace std::string_literals;

// Issues challenges, takes them back and checks what each call answers: Issue gives true when
// stored and false when the address is full, and Take gives the account the challenge was issued
// for. Expiry is reached by moving the stored time back with SQL instead of waiting. The base
// SetUp has to run first, since the store borrows its pools.
class PasskeyChallengesTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    challenges_.pools = pools_.get();
  }
  store::PasskeyChallenges challenges_;
};

using store::ChallengeUse;

TEST_F(PasskeyChallengesTest, AChallengeIsTakenOnceForItsUseBeforeItExpires) {
  const std::int32_t ada = NewAccount();
  // The s suffix keeps the whole challenge; as a plain literal it would end at its leading NUL and
  // become empty.
  ASSERT_TRUE(
      Await(challenges_.Issue("\x00reg\xff"s, ChallengeUse::kRegister, ada, "192.0.2.1")).value_or(false));
  ASSERT_TRUE(Await(challenges_.Issue("sign", ChallengeUse::kSignIn, 0, "192.0.2.1")).value_or(false));

  auto wrong_use = Await(challenges_.Take("\x00reg\xff"s, ChallengeUse::kSignIn));
  ASSERT_FALSE(wrong_use);
  EXPECT_EQ(wrong_use.error(), store::ErrNoRecord);
  // Succeeds after the attempt with the wrong use, so that attempt did not consume the challenge.
  EXPECT_EQ(Await(challenges_.Take("\x00reg\xff"s, ChallengeUse::kRegister)).value_or(-1), ada);
  EXPECT_FALSE(Await(challenges_.Take("\x00reg\xff"s, ChallengeUse::kRegister))) << "used once only";
  // Issued for account 0, so 0 is the right answer here and -1 stands for a failure.
  EXPECT_EQ(Await(challenges_.Take("sign", ChallengeUse::kSignIn)).value_or(-1), 0);

  ASSERT_TRUE(Await(challenges_.Issue("old", ChallengeUse::kSignIn, 0, "192.0.2.1")).value_or(false));
  ASSERT_EQ(StoreDb().Exec("UPDATE passkey_challenges SET expires = now() - interval '1 second'"
                           " WHERE challenge = 'old'"),
            "");
  EXPECT_FALSE(Await(challenges_.Take("old", ChallengeUse::kSignIn))) << "expired";
  // Take refuses an expired challenge whether or not its row is still there; the count below
  // checks that the row is gone after the cleanup.
  ASSERT_TRUE(Await(challenges_.DeleteExpired()));
  std::int64_t left = -1;
  ASSERT_TRUE(
      StoreDb().QueryRow("SELECT count(*) FROM passkey_challenges WHERE challenge = 'old'", {}, left));
  EXPECT_EQ(left, 0);
}

TEST_F(PasskeyChallengesTest, OneAddressHoldsItsShareAtMost) {
  for (std::int64_t i = 0; i < store::kChallengesPerAddress; ++i)
    ASSERT_TRUE(Await(challenges_.Issue("c" + std::to_string(i), ChallengeUse::kSignIn, 0, "198.51.100.7"))
                    .value_or(false));
  // The fallback is true so that a database error fails this check; only a real refusal gives
  // false.
  EXPECT_FALSE(Await(challenges_.Issue("one more", ChallengeUse::kSignIn, 0, "198.51.100.7")).value_or(true));
  EXPECT_TRUE(
      Await(challenges_.Issue("elsewhere", ChallengeUse::kSignIn, 0, "198.51.100.8")).value_or(false));
  ASSERT_TRUE(Await(challenges_.Take("c0", ChallengeUse::kSignIn)));
  EXPECT_TRUE(Await(challenges_.Issue("one more", ChallengeUse::kSignIn, 0, "198.51.100.7")).value_or(false))
      << "a challenge used makes room";
}

}  // namespace
