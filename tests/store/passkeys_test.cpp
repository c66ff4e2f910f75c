// The passkeys store against PostgreSQL: a credential id is stored once
// across the site, each account reaches only its own passkeys, the binary
// columns come back byte for byte, the user handle is made once, and the
// sign count moves only from the count that was read.
#include "store/passkeys.hpp"

#include <gtest/gtest.h>

#include <string>

#include "pg/errors.hpp"
#include "store/errors.hpp"
#include "store_fixture.hpp"

namespace {

using namespace std::string_literals;

// Adds passkeys for one or two accounts and checks what the store returns on finding, listing,
// renaming, removing and recording a use. The tests share the Passkey helper, whose values
// reappear as the expected ones, so a change there must be carried into the assertions. Account
// ids come from NewAccount, and the store borrows the pools the base SetUp made, which is why that
// runs first.
class PasskeysStoreTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    passkeys_.pools = pools_.get();
  }
  // The key needs its s suffix, or it would be cut at the NUL and lose its last byte. The sign
  // count of 3 is the starting point that the test of the count relies on.
  store::NewPasskey Passkey(std::string credential_id, std::string name = "Phone") {
    // Bytes a text column would mangle: a NUL, high bytes.
    return {.credential_id = std::move(credential_id),
            .public_key = "\xa5\x01\x02\x00\xff"s,
            .sign_count = 3,
            .transports = "internal,hybrid",
            .name = std::move(name)};
  }

  store::Passkeys passkeys_;
};

TEST_F(PasskeysStoreTest, StoresFindsAndListsPasskeysByteForByte) {
  const std::int32_t ada = NewAccount();
  auto handle = Await(passkeys_.UserHandle(ada, "\x00\x01random-handle"s));
  ASSERT_TRUE(handle) << handle.error().text();
  EXPECT_EQ(*handle, "\x00\x01random-handle"s);
  // The second call offers another handle and gets the first one back, so callers must use the
  // returned handle and not the one they passed in.
  auto again = Await(passkeys_.UserHandle(ada, "another handle"));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *handle) << "an account keeps its first handle";

  auto id = Await(passkeys_.Add(ada, Passkey("\x00id-one\xfe"s)));
  ASSERT_TRUE(id) << id.error().text();
  ASSERT_TRUE(Await(passkeys_.Add(ada, Passkey("id-two", "Laptop"))));

  auto found = Await(passkeys_.Find("\x00id-one\xfe"s));
  ASSERT_TRUE(found) << found.error().text();
  EXPECT_EQ(found->id, *id);
  EXPECT_EQ(found->account, ada);
  EXPECT_EQ(found->public_key, "\xa5\x01\x02\x00\xff"s);
  EXPECT_EQ(found->sign_count, 3);
  EXPECT_EQ(found->user_handle, *handle);
  EXPECT_EQ(found->username, Await(users_.GetAccount(ada))->Username);
  EXPECT_EQ(found->generation, 0);
  // The stored id without its last byte: a match on a prefix, or one that stops at the high byte,
  // would wrongly find the passkey.
  auto missing = Await(passkeys_.Find("\x00id-one"s));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), pg::ErrNoRows);

  auto listed = Await(passkeys_.List(ada));
  ASSERT_TRUE(listed) << listed.error().text();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].name, "Phone");
  EXPECT_EQ((*listed)[1].name, "Laptop");
  EXPECT_FALSE((*listed)[0].last_used);
  auto ids = Await(passkeys_.CredentialIds(ada));
  ASSERT_TRUE(ids);
  // Ids come back in the order they were added, with the leading NUL intact.
  EXPECT_EQ(*ids, (std::vector<std::string>{"\x00id-one\xfe"s, "id-two"}));
}

TEST_F(PasskeysStoreTest, ACredentialIdIsStoredOnceAcrossAccounts) {
  const std::int32_t ada = NewAccount();
  const std::int32_t bob = NewAccount();
  ASSERT_TRUE(Await(passkeys_.Add(ada, Passkey("shared"))));
  // Tried by the owner and by another account, since the id must be unique on its own and not just
  // within an account.
  for (std::int32_t account : {ada, bob}) {
    auto twice = Await(passkeys_.Add(account, Passkey("shared")));
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().code(), err::Code::kAlreadyExists);
  }
}

TEST_F(PasskeysStoreTest, AnAccountRenamesAndRemovesOnlyItsOwn) {
  const std::int32_t ada = NewAccount();
  const std::int32_t bob = NewAccount();
  auto id = Await(passkeys_.Add(ada, Passkey("ada's")));
  ASSERT_TRUE(id);

  // Bob uses a real passkey id, and gets the same error as for a record that does not exist.
  auto renamed_by_bob = Await(passkeys_.Rename(bob, *id, "Mine now"));
  ASSERT_FALSE(renamed_by_bob);
  EXPECT_EQ(renamed_by_bob.error(), store::ErrNoRecord);
  auto removed_by_bob = Await(passkeys_.Remove(bob, *id));
  ASSERT_FALSE(removed_by_bob);
  EXPECT_EQ(removed_by_bob.error(), store::ErrNoRecord);

  ASSERT_TRUE(Await(passkeys_.Rename(ada, *id, "Tablet")));
  EXPECT_EQ(Await(passkeys_.List(ada))->at(0).name, "Tablet");
  // Remove returns the name of the passkey it deleted, here the new one, which also shows that
  // Bob's attempts changed nothing.
  EXPECT_EQ(Await(passkeys_.Remove(ada, *id)).value_or(""), "Tablet");
  EXPECT_TRUE(Await(passkeys_.List(ada))->empty());
  // Nothing is left to remove, and that is an error, not a silent success.
  EXPECT_FALSE(Await(passkeys_.Remove(ada, *id)));
}

TEST_F(PasskeysStoreTest, TheCountMovesOnlyFromTheCountThatWasRead) {
  const std::int32_t ada = NewAccount();
  auto id = Await(passkeys_.Add(ada, Passkey("counted")));
  ASSERT_TRUE(id);
  // The arguments are the count that was read and the new one. The stored count is 3, so this call
  // moves it to 4; the repeat below still expects 3, matches no row and leaves the 4 in place.
  ASSERT_TRUE(Await(passkeys_.RecordUse(*id, 3, 4)));
  // A second sign-in that read the count 3 at the same time as the first.
  auto late = Await(passkeys_.RecordUse(*id, 3, 4));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), store::ErrNoRecord);
  EXPECT_EQ(Await(passkeys_.Find("counted"))->sign_count, 4);
  // Recording a use also sets the time of last use, which is empty on a newly added passkey.
  EXPECT_TRUE(Await(passkeys_.List(ada))->at(0).last_used);
}

TEST_F(PasskeysStoreTest, AnAccountsPasskeysGoWithIt) {
  const std::int32_t ada = NewAccount();
  ASSERT_TRUE(Await(passkeys_.Add(ada, Passkey("gone"))));
  // Deletes the account row directly, without going through the passkeys store, so the passkey
  // must go as a consequence of that deletion.
  ASSERT_EQ(StoreDb().Exec("DELETE FROM accounts WHERE id = " + std::to_string(ada)), "");
  EXPECT_FALSE(Await(passkeys_.Find("gone")));
}

TEST_F(PasskeysStoreTest, ADatabaseThatIsDownIsAnError) {
  auto down = DownPools();
  ASSERT_TRUE(down);
  // A separate store on pools that cannot reach a database; the fixture's own store is left as it
  // is. Reads and writes alike must return an error, so an outage is not mistaken for an empty
  // list.
  const store::Passkeys broken{.pools = down.get()};
  EXPECT_FALSE(Await(broken.Find("x")));
  EXPECT_FALSE(Await(broken.List(1)));
  EXPECT_FALSE(Await(broken.Add(1, Passkey("x"))));
  EXPECT_FALSE(Await(broken.RecordUse(1, 0, 1)));
}

}  // namespace
