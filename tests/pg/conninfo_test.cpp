#include "pg/conninfo.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <ostream>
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
  const char* name;  // the case's name in the test list
  const char* dsn;
  const char* env_sslmode;
  const char* want;  // nullptr: the pool adds nothing and libpq decides
};

// What the test list prints for a case (instead of the pointers' bytes).
void PrintTo(const SslCase& c, std::ostream* os) {
  *os << "dsn \"" << c.dsn << "\", PGSSLMODE " << (c.env_sslmode ? c.env_sslmode : "unset") << ", want "
      << (c.want ? c.want : "nothing added");
}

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
    ::testing::Values(
        SslCase{"url_default", "postgres://u:pw@db.example:5433/site", nullptr, "verify-full"},
        SslCase{"url_chooses", "postgresql://u@db.example/site?sslmode=disable", nullptr, "disable"},
        SslCase{"keywords_default", "host=db.example user=u dbname=site", nullptr, "verify-full"},
        SslCase{"keywords_choose", "host=db.example sslmode=require", nullptr, "require"},
        SslCase{"environment_chooses", "host=db.example", "verify-ca", nullptr},
        SslCase{"empty_string_default", "", nullptr, "verify-full"}),
    [](const ::testing::TestParamInfo<SslCase>& info) { return std::string(info.param.name); });

struct TimeoutCase {
  const char* name;  // the case's name in the test list
  const char* dsn;
  const char* env_connect_timeout;  // PGCONNECT_TIMEOUT, or nullptr for unset
  const char* want;                 // nullptr: the pool adds nothing and libpq reads the environment
};

void PrintTo(const TimeoutCase& c, std::ostream* os) {
  *os << "dsn \"" << c.dsn << "\", PGCONNECT_TIMEOUT "
      << (c.env_connect_timeout ? "\"" + std::string(c.env_connect_timeout) + "\"" : std::string("unset"))
      << ", want " << (c.want ? c.want : "nothing added");
}

class ConnectTimeoutTest : public ::testing::TestWithParam<TimeoutCase> {};

TEST_P(ConnectTimeoutTest, FiveSecondsUnlessTheStringOrEnvironmentChooses) {
  const TimeoutCase& c = GetParam();
  ScopedEnv env("PGCONNECT_TIMEOUT", c.env_connect_timeout);
  auto s = pg::ParseConnString(c.dsn);
  ASSERT_TRUE(s) << s.error().text();
  const std::string* timeout = s->Find("connect_timeout");
  if (c.want == nullptr) {
    EXPECT_EQ(timeout, nullptr) << *timeout;
  } else {
    ASSERT_NE(timeout, nullptr);
    EXPECT_EQ(*timeout, c.want);
  }
}

INSTANTIATE_TEST_SUITE_P(
    BothForms, ConnectTimeoutTest,
    ::testing::Values(TimeoutCase{"url_default", "postgres://u@db.example/site", nullptr, "5"},
                      TimeoutCase{"keywords_default", "host=db.example dbname=site", nullptr, "5"},
                      TimeoutCase{"empty_string_default", "", nullptr, "5"},
                      TimeoutCase{"empty_environment_default", "host=db.example", "", "5"},
                      TimeoutCase{"environment_overrides", "host=db.example", "3", nullptr},
                      TimeoutCase{"keywords_override", "host=db.example connect_timeout=5", nullptr, "5"},
                      TimeoutCase{"url_overrides", "postgres://db.example/site?connect_timeout=7", nullptr,
                                  "7"},
                      TimeoutCase{"string_beats_environment", "host=db.example connect_timeout=5", "3", "5"}),
    [](const ::testing::TestParamInfo<TimeoutCase>& info) { return std::string(info.param.name); });

struct DefaultCase {
  const char* name;  // the case's name in the test list
  const char* dsn;
  const char* env_name;  // an environment variable set for the case, or nullptr
  const char* env_value;
  const char* key;
  const char* want;  // nullptr: the pool sets nothing and libpq decides
};

void PrintTo(const DefaultCase& c, std::ostream* os) {
  *os << "dsn \"" << c.dsn << "\"";
  if (c.env_name) *os << ", " << c.env_name << " \"" << c.env_value << "\"";
  *os << ", want " << c.key << " " << (c.want ? c.want : "not set");
}

class TimeLimitDefaultTest : public ::testing::TestWithParam<DefaultCase> {};

TEST_P(TimeLimitDefaultTest, KeepalivesAndStatementTimeoutUnlessTheStringOrEnvironmentChooses) {
  const DefaultCase& c = GetParam();
  ScopedEnv options("PGOPTIONS", nullptr);
  std::optional<ScopedEnv> env;
  if (c.env_name) env.emplace(c.env_name, c.env_value);
  auto s = pg::ParseConnString(c.dsn);
  ASSERT_TRUE(s) << s.error().text();
  const std::string* value = s->Find(c.key);
  if (c.want == nullptr) {
    EXPECT_EQ(value, nullptr) << *value;
  } else {
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(*value, c.want);
  }
}

INSTANTIATE_TEST_SUITE_P(
    BothForms, TimeLimitDefaultTest,
    ::testing::Values(
        DefaultCase{"keepalives_default", "host=db.example", nullptr, nullptr, "keepalives", "1"},
        DefaultCase{"keepalives_idle_default", "postgres://db.example/site", nullptr, nullptr,
                    "keepalives_idle", "10"},
        DefaultCase{"keepalives_interval_default", "", nullptr, nullptr, "keepalives_interval", "5"},
        DefaultCase{"keepalives_count_default", "host=db.example", nullptr, nullptr, "keepalives_count", "3"},
        DefaultCase{"tcp_user_timeout_default", "host=db.example", nullptr, nullptr, "tcp_user_timeout",
                    "10000"},
        DefaultCase{"keywords_turn_keepalives_off", "host=db.example keepalives=0", nullptr, nullptr,
                    "keepalives", "0"},
        DefaultCase{"url_overrides_keepalives_idle", "postgres://db.example/site?keepalives_idle=60", nullptr,
                    nullptr, "keepalives_idle", "60"},
        DefaultCase{"keywords_override_keepalives_count", "keepalives_count=9", nullptr, nullptr,
                    "keepalives_count", "9"},
        DefaultCase{"keywords_override_tcp_user_timeout", "host=db.example tcp_user_timeout=0", nullptr,
                    nullptr, "tcp_user_timeout", "0"},
        DefaultCase{"statement_timeout_default", "host=db.example", nullptr, nullptr, "options",
                    "-c statement_timeout=5000"},
        DefaultCase{"string_options_extended", "host=db.example options='-c search_path=app'", nullptr,
                    nullptr, "options", "-c search_path=app -c statement_timeout=5000"},
        DefaultCase{"string_options_choose",
                    "postgres://db.example/site?options=-c%20statement_timeout%3D30s", nullptr, nullptr,
                    "options", "-c statement_timeout=30s"},
        DefaultCase{"environment_options_carried_over", "host=db.example", "PGOPTIONS", "-c search_path=app",
                    "options", "-c search_path=app -c statement_timeout=5000"},
        DefaultCase{"environment_options_choose", "host=db.example", "PGOPTIONS", "--statement_timeout=1min",
                    "options", nullptr},
        DefaultCase{"string_options_beat_environment", "options='-c search_path=app'", "PGOPTIONS",
                    "-c statement_timeout=1", "options", "-c search_path=app -c statement_timeout=5000"}),
    [](const ::testing::TestParamInfo<DefaultCase>& info) { return std::string(info.param.name); });

// The limit the pool reads from the settings, which bounds its wait for an answer.
TEST(ConnString, StatementTimeoutIsReadInTheServersUnits) {
  ScopedEnv options("PGOPTIONS", nullptr);
  const struct {
    const char* dsn;
    std::chrono::milliseconds want;
  } cases[] = {
      {"host=db.example", std::chrono::milliseconds{5000}},
      {"options='-c lock_timeout=1s'", std::chrono::milliseconds{5000}},
      {"options='-c statement_timeout=250'", std::chrono::milliseconds{250}},
      {"options='-c statement_timeout=250ms'", std::chrono::milliseconds{250}},
      {"options='-c statement_timeout=1.5s'", std::chrono::milliseconds{1500}},
      {"options='--statement_timeout=2min -c search_path=app'", std::chrono::minutes{2}},
      {"options='-c statement_timeout=1h'", std::chrono::hours{1}},
      {"options='-c statement_timeout=0'", std::chrono::milliseconds{0}},
      {"options='-c statement_timeout=soon'", std::chrono::milliseconds{0}},  // unreadable: no limit assumed
  };
  for (const auto& c : cases) {
    auto s = pg::ParseConnString(c.dsn);
    ASSERT_TRUE(s) << c.dsn << ": " << s.error().text();
    EXPECT_EQ(s->statement_timeout, c.want) << c.dsn;
  }
}

// The limit the non-blocking connections apply while connecting, read as
// libpq reads it for its blocking connect.
TEST(ConnString, ConnectTimeoutIsReadAsLibpqReadsIt) {
  using std::chrono::seconds;
  const struct {
    const char* dsn;
    const char* env;  // PGCONNECT_TIMEOUT, or nullptr for unset
    std::chrono::milliseconds want;
  } cases[] = {
      {"host=db.example", nullptr, seconds{5}},  // the default the settings add
      {"host=db.example connect_timeout=12", nullptr, seconds{12}},
      {"host=db.example connect_timeout='7 '", nullptr, seconds{7}},
      {"host=db.example connect_timeout=1", nullptr, seconds{2}},  // at least 2 s, as libpq
      {"host=db.example connect_timeout=0", nullptr, seconds{0}},  // no limit
      {"host=db.example connect_timeout=-3", nullptr, seconds{0}},
      {"host=db.example connect_timeout=soon", nullptr, seconds{5}},  // unreadable: the default, not none
      {"host=db.example connect_timeout=3s", nullptr, seconds{5}},
      {"host=db.example", "9", seconds{9}},                    // the environment, read when asked
      {"host=db.example connect_timeout=4", "9", seconds{4}},  // the string beats it
  };
  for (const auto& c : cases) {
    ScopedEnv env("PGCONNECT_TIMEOUT", c.env);
    auto s = pg::ParseConnString(c.dsn);
    ASSERT_TRUE(s) << c.dsn << ": " << s.error().text();
    EXPECT_EQ(pg::ConnectTimeout(*s), c.want) << c.dsn << ", PGCONNECT_TIMEOUT " << (c.env ? c.env : "unset");
  }
}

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
