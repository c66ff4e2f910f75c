#include "pg/conninfo.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Sets (or clears) an environment variable for one test.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~ScopedEnv() { old_.empty() ? ::unsetenv(name_) : ::setenv(name_, old_.c_str(), 1); }

 private:
  const char* name_;
  std::string old_;
};

struct SslCase {
  const char* dsn;
  const char* env_sslmode;
  const char* want;  // nullptr: the pool adds nothing and libpq decides
};

class SslModeTest : public ::testing::TestWithParam<SslCase> {};

TEST_P(SslModeTest, VerifyFullUnlessTheStringOrEnvironmentChooses) {
  const SslCase& c = GetParam();
  ScopedEnv env("PGSSLMODE", c.env_sslmode);
  auto s = pg::ParseConnString(c.dsn);
  ASSERT_TRUE(s) << s.error().text();
  const std::string* mode = s->Find("sslmode");
  if (c.want == nullptr) {
    EXPECT_EQ(mode, nullptr);
  } else {
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(*mode, c.want);
  }
}

INSTANTIATE_TEST_SUITE_P(
    BothForms, SslModeTest,
    ::testing::Values(SslCase{"postgres://u:pw@db.example:5433/site", nullptr, "verify-full"},
                      SslCase{"postgresql://u@db.example/site?sslmode=disable", nullptr, "disable"},
                      SslCase{"host=db.example user=u dbname=site", nullptr, "verify-full"},
                      SslCase{"host=db.example sslmode=require", nullptr, "require"},
                      SslCase{"host=db.example", "verify-ca", nullptr}, SslCase{"", nullptr, "verify-full"}));

TEST(ConnString, KeepsEverySettingOfBothForms) {
  auto url = pg::ParseConnString("postgres://alice:s3cret@db.example:5433/site?application_name=web");
  ASSERT_TRUE(url) << url.error().text();
  auto kv = pg::ParseConnString("user=alice password=s3cret host=db.example port=5433 dbname=site");
  ASSERT_TRUE(kv) << kv.error().text();
  for (const pg::ConnSettings* s : {&*url, &*kv}) {
    ASSERT_NE(s->Find("user"), nullptr);
    EXPECT_EQ(*s->Find("user"), "alice");
    EXPECT_EQ(*s->Find("password"), "s3cret");
    EXPECT_EQ(*s->Find("host"), "db.example");
    EXPECT_EQ(*s->Find("port"), "5433");
    EXPECT_EQ(*s->Find("dbname"), "site");
  }
  EXPECT_EQ(*url->Find("application_name"), "web");
}

TEST(ConnString, UnparsableStringFailsWithoutQuotingIt) {
  const char* bad[] = {
      "host=db.example password=hunter2 nonsense",  // a word without "="
      "postgres://u:hunter2@[::1/site",             // unterminated IPv6 host
      "password=hunter2 bogus_option=1",            // unknown keyword
      "postgres://u:hunter2@db.example/site?bogus=hunter2",
      "password='hunter2",  // unterminated quote
  };
  for (const char* dsn : bad) {
    auto s = pg::ParseConnString(dsn);
    ASSERT_FALSE(s) << dsn;
    EXPECT_TRUE(s.error().text().starts_with("pg: invalid connection string")) << s.error().text();
    EXPECT_EQ(s.error().text().find("hunter2"), std::string::npos) << s.error().text();
  }
  EXPECT_FALSE(pg::ParseConnString(std::string_view("host=a\0b", 8)));
}

}  // namespace
