// The two-factor store against PostgreSQL: a secret waits for its first
// code and is turned on only as it was checked, steps and recovery codes
// are taken once, and turning it off leaves nothing.
#include "store/two_factor.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store_fixture.hpp"

namespace {

// Binds a fresh store to the pools that StoreTest sets up. The store holds only a plain pointer to
// them, so it can be used only once SetUp has run.
class TwoFactorStoreTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // A skip or fatal failure in the base SetUp merely returns from it, so the outcome has to be
    // asked for here before going on to use the pools.
    if (IsSkipped() || HasFatalFailure()) return;
    two_factor_.pools = pools_.get();
  }
  // Reads the account's row directly, not through the store under test. If the read fails, the
  // test is marked failed and -1 comes back.
  std::int32_t Generation(std::int32_t id) {
    std::int32_t generation = -1;
    auto read = StoreDb().QueryRow("SELECT session_generation FROM accounts WHERE id = $1", {id}, generation);
    EXPECT_TRUE(read) << read.error().text();
    return generation;
  }
  store::TwoFactor two_factor_;
  const std::vector<std::string> codes_ = {"aa", "bb", "cc"};
};

TEST_F(TwoFactorStoreTest, TurnsOnOnlyWithTheSecretThatWasChecked) {
  const std::int32_t id = NewAccount();
  auto none = Await(two_factor_.Get(id));
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_FALSE(none->enabled);
  EXPECT_EQ(none->pending, "");

  ASSERT_EQ(Await(two_factor_.SetPending(id, "first")), true);
  // A secret made in the last ten minutes is kept; an older one is replaced.
  EXPECT_EQ(Await(two_factor_.SetPending(id, "second")), false);
  auto fresh = Await(two_factor_.Get(id));
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->pending, "first");
  EXPECT_TRUE(fresh->pending_fresh);
  // Backdating the row ages the secret without a wait. Time has moved on a little by the next Get,
  // so the age is then just past ten minutes.
  ASSERT_EQ(StoreDb().Exec("UPDATE two_factor SET pending_since = now() - interval '10 minutes'"
                           " WHERE account_id = " +
                           std::to_string(id)),
            "");
  EXPECT_FALSE(Await(two_factor_.Get(id))->pending_fresh);
  ASSERT_EQ(Await(two_factor_.SetPending(id, "second")), true);
  // A code checked against the first secret turns nothing on.
  auto stale = Await(two_factor_.Enable(id, "first", 100, codes_));
  // There are two layers to check: the outer result says whether the database call worked, the
  // inner optional whether anything was turned on. A refusal is a successful call with an empty
  // optional.
  ASSERT_TRUE(stale) << stale.error().text();
  EXPECT_EQ(*stale, std::nullopt);

  const std::int32_t before = Generation(id);
  auto on = Await(two_factor_.Enable(id, "second", 100, codes_));
  ASSERT_TRUE(on && *on) << (on ? "not turned on" : on.error().text());
  EXPECT_EQ(**on, before + 1) << "every other session ends";
  EXPECT_EQ(Generation(id), before + 1);
  auto state = Await(two_factor_.Get(id));
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->enabled);
  EXPECT_EQ(state->secret, "second");
  EXPECT_EQ(state->pending, "");
  // The step of the enabling code is stored as the last one taken, so that same code cannot be
  // used again to sign in.
  EXPECT_EQ(state->last_step, 100);
  EXPECT_EQ(state->recovery_codes_left, 3);
  // Once on, no new secret waits and it is not turned on twice.
  EXPECT_EQ(Await(two_factor_.SetPending(id, "third")), false);
  auto again = Await(two_factor_.Enable(id, "second", 101, codes_));
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(*again, std::nullopt);
}

TEST_F(TwoFactorStoreTest, StepsAndRecoveryCodesAreTakenOnce) {
  const std::int32_t id = NewAccount();
  ASSERT_EQ(Await(two_factor_.SetPending(id, "s")), true);
  ASSERT_TRUE(Await(two_factor_.Enable(id, "s", 100, codes_)));
  // The rows run in order against the state left by the row before. Enable stored 100, so 100 and
  // 99 are refused, 101 moves the mark and is then refused itself, and 103 passes although 102 was
  // skipped.
  const struct {
    std::int64_t step;
    bool taken;
  } steps[] = {{100, false}, {99, false}, {101, true}, {101, false}, {103, true}};
  for (const auto& c : steps) EXPECT_EQ(Await(two_factor_.TakeStep(id, c.step)), c.taken) << c.step;

  EXPECT_EQ(Await(two_factor_.TakeRecoveryCode(id, "bb")), true);
  EXPECT_EQ(Await(two_factor_.TakeRecoveryCode(id, "bb")), false);
  EXPECT_EQ(Await(two_factor_.TakeRecoveryCode(id, "zz")), false);
  // Another account's codes are not this one's.
  const std::int32_t other = NewAccount();
  // "aa" is still unused for the first account, so a refusal here shows that the lookup is tied to
  // the account.
  EXPECT_EQ(Await(two_factor_.TakeRecoveryCode(other, "aa")), false);

  const std::vector<std::string> fresh = {"dd", "ee"};
  EXPECT_EQ(Await(two_factor_.ReplaceRecoveryCodes(id, fresh)), true);
  // "aa" was never spent, so it is refused only because the new set replaced the old one; "cc" is
  // gone too, which leaves exactly two.
  EXPECT_EQ(Await(two_factor_.TakeRecoveryCode(id, "aa")), false);
  EXPECT_EQ(Await(two_factor_.Get(id))->recovery_codes_left, 2);
  EXPECT_EQ(Await(two_factor_.ReplaceRecoveryCodes(other, fresh)), false) << "it is off for that account";

  ASSERT_TRUE(Await(two_factor_.Disable(id)));
  auto off = Await(two_factor_.Get(id));
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->enabled);
  EXPECT_EQ(off->recovery_codes_left, 0);
  // Step 200 is beyond the last one taken, 103, so the order of steps cannot be the reason for
  // this refusal.
  EXPECT_EQ(Await(two_factor_.TakeStep(id, 200)), false);
}

TEST_F(TwoFactorStoreTest, ADatabaseThatIsDownIsAnError) {
  auto down = DownPools();
  ASSERT_TRUE(down);
  const store::TwoFactor broken{.pools = down.get()};
  // The result itself is tested, not the value in it: an answer of "false" would count as success
  // and fail these checks.
  EXPECT_FALSE(Await(broken.Get(1)));
  EXPECT_FALSE(Await(broken.TakeStep(1, 5)));
  EXPECT_FALSE(Await(broken.TakeRecoveryCode(1, "aa")));
}

}  // namespace
