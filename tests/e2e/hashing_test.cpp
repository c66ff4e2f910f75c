// Password hashing under a flood: logins and registrations beyond the hashing
// queue are answered 503 at once and leave no session, row or Stripe customer
// behind, while the pages that do not hash go on being served.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/world.hpp"

namespace {

using harness::Response;
using harness::World;

// No waiting room at all: with every slot busy, the next login is refused.
// The requests come through a trusted proxy, each from an address of its
// own: one address beyond its share of the hashing is refused with 429
// before it reaches the queue (login_throttle_test), so only many addresses
// can fill the queue.
const harness::Env kNoQueue{{"PASSWORD_HASH_QUEUE", "0"}, {"TRUSTED_PROXIES", "127.0.0.1"}};
constexpr int kFlood = 40;

using harness::AllAtOnce;

std::string FromClient(int n) { return "X-Forwarded-For: 203.0.113." + std::to_string(n + 1); }

std::string FormPost(const std::string& path, const std::string& form, int client) {
  return harness::RawFormPost(path, form, {FromClient(client)});
}

void ExpectRefusedAsBusy(const Response& r) {
  EXPECT_EQ(r.Header("Retry-After"), "3");
  EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r.body, "Too many sign-ins at once. Please try again in a few seconds.\n");
  EXPECT_FALSE(r.Has("Set-Cookie"));
}

int CountMessages(World& w, const std::string& message) {
  int n = 0;
  for (const auto& m : w.site().Messages()) n += m == message;
  return n;
}

TEST(Hashing, LoginsBeyondTheQueueAreAnswered503AndSignNobodyIn) {
  World w(kNoQueue);
  REQUIRE_WORLD(w);
  ASSERT_EQ(w.Register("ada", "correct horse").status, 303);
  const std::string cookie = w.Login("ada", "correct horse");
  ASSERT_NE(cookie, "");

  // Every fifth request is the account page, which needs no hashing.
  std::vector<std::string> requests;
  for (int i = 0; i < kFlood; ++i)
    requests.push_back(
        i % 5 == 4 ? "GET /account HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\nCookie: " + cookie +
                         "\r\n\r\n"
                   : FormPost("/login", "username=ada&password=correct+horse", i));
  auto answers = AllAtOnce(w.port(), requests);
  int signed_in = 0, refused = 0;
  for (int i = 0; i < kFlood; ++i) {
    SCOPED_TRACE(i);
    const Response& r = answers[i];
    if (i % 5 == 4) {
      EXPECT_EQ(r.status, 200);
    } else if (r.status == 303) {
      ++signed_in;
      EXPECT_NE(harness::SessionCookie(r), "");
    } else {
      ASSERT_EQ(r.status, 503) << r.body;
      ++refused;
      ExpectRefusedAsBusy(r);
    }
  }
  EXPECT_GE(signed_in, 1);
  EXPECT_GE(refused, 1);
  EXPECT_EQ(CountMessages(w, "password hashing: queue full"), refused);
  // Once the flood is over the same login passes.
  EXPECT_NE(w.Login("ada", "correct horse"), "");
}

TEST(Hashing, RegistrationsBeyondTheQueueStoreNothing) {
  World w(kNoQueue);
  REQUIRE_WORLD(w);
  std::vector<std::string> requests;
  for (int i = 0; i < kFlood; ++i)
    requests.push_back(
        FormPost("/register",
                 "username=user" + std::to_string(i) +
                     "&password=correct+horse&firstname=Ada&lastname=Lovelace&email=ada%40example.com",
                 i));
  auto answers = AllAtOnce(w.port(), requests);
  int stored = 0, refused = 0;
  for (int i = 0; i < kFlood; ++i) {
    SCOPED_TRACE(i);
    const Response& r = answers[i];
    const auto rows =
        w.QueryValue("SELECT count(*) FROM accounts WHERE username = 'user" + std::to_string(i) + "'");
    if (r.status == 303) {
      ++stored;
      EXPECT_EQ(rows, "1");
    } else {
      ASSERT_EQ(r.status, 503) << r.body;
      ++refused;
      ExpectRefusedAsBusy(r);
      EXPECT_EQ(rows, "0");
    }
  }
  EXPECT_GE(stored, 1);
  EXPECT_GE(refused, 1);
  int customers = 0;
  for (const auto& call : w.Stripe("GET", "/_test/calls"))
    customers += call["method"] == "POST" && call["path"] == "/v1/customers";
  EXPECT_EQ(customers, stored);
  EXPECT_EQ(CountMessages(w, "password hashing: queue full"), refused);
}

TEST(Hashing, PasswordChangesBeyondTheQueueAreAnswered503AndChangeNothing) {
  World w(kNoQueue);
  REQUIRE_WORLD(w);
  ASSERT_EQ(w.Register("ada", "correct horse").status, 303);
  const std::string cookie = w.Login("ada", "correct horse");
  ASSERT_NE(cookie, "");
  const std::string hash = w.QueryValue("SELECT password FROM accounts").value_or("");

  // Wrong current passwords: each one checked is refused, the rest are turned away.
  std::vector<std::string> requests;
  for (int i = 0; i < kFlood / 2; ++i)
    requests.push_back(harness::RawFormPost("/changepassword",
                                            "current_password=wrong+horse&password=new+horse+battery",
                                            {"Cookie: " + cookie, FromClient(i)}));
  auto answers = AllAtOnce(w.port(), requests);
  int checked = 0, refused = 0;
  for (const Response& r : answers) {
    if (r.status == 200) {
      ++checked;
      EXPECT_NE(r.body.find("The current password is incorrect"), std::string::npos);
    } else {
      ASSERT_EQ(r.status, 503) << r.body;
      ++refused;
      ExpectRefusedAsBusy(r);
    }
  }
  EXPECT_GE(checked, 1);
  EXPECT_GE(refused, 1);
  EXPECT_EQ(CountMessages(w, "password hashing: queue full"), refused);
  EXPECT_EQ(w.QueryValue("SELECT password FROM accounts"), hash);
}

}  // namespace
