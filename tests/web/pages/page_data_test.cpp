// The data every page template reads.
#include "web/pages/page_data.hpp"

#include <gtest/gtest.h>

namespace {

TEST(PageData, CarriesTheAccountWithoutItsPasswordHash) {
  store::Account account;
  account.ID = 7;
  account.Username = "ann";
  account.Password = "$argon2id$v=19$m=65536,t=1,p=4$c2FsdA$aGFzaA";
  const html::Value page = web::PageJson({.AuthenticatedUser = 7, .Account = account, .Notice = "Saved."});

  // Searches the whole output, so the hash is caught under any key, not just Password. It holds no
  // character that JSON escapes, so a plain text search would find it.
  EXPECT_EQ(page.dump().find(account.Password), std::string::npos);
  EXPECT_FALSE(page["Account"].contains("Password"));
  EXPECT_EQ(page["Account"]["Username"], "ann");
  EXPECT_EQ(page["AuthenticatedUser"], 7);
  EXPECT_EQ(page["Notice"], "Saved.");
}

TEST(PageData, FormErrorsAreAbsentUntilAFormIsRejected) {
  // Without a rejected form the value is null; afterwards each message sits under its field's
  // name.
  EXPECT_TRUE(web::PageJson({})["FormErrors"].is_null());
  const html::Value rejected = web::PageJson({.FormErrors = web::FieldErrors{{"username", "Too long"}}});
  EXPECT_EQ(rejected["FormErrors"]["username"], "Too long");
}

}  // namespace
