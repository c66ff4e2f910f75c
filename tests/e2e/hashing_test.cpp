// Password hashing under a flood: logins, registrations and password changes
// beyond the hashing queue are answered 503 at once and leave no session, row,
// Stripe customer or new password behind, while the pages that do not hash go
// on being served.
#include <gtest/gtest.h>

#include <functional>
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

// Ada, registered and signed in before a flood, and her password's hash then.
struct Before {
  std::string cookie;
  std::string hash;
};

// A flood of one form, each request from an address of its own. A request
// that got its derivation is answered as ever; one beyond the queue is
// refused as busy, logged, and leaves nothing behind.
struct Flood {
  std::string name;
  bool ada_first = false;  // register and sign in ada before the flood
  int size = kFlood;
  std::function<std::string(int i, const Before&)> request;
  std::function<bool(int i)> hashes = [](int) { return true; };
  // Checks an answer that is not the refusal, and what it left.
  std::function<void(World&, int i, const Response&)> served;
  // What a refused request must not have left.
  std::function<void(World&, int i)> refused = [](World&, int) {};
  // Checks the site after the flood, given the requests that got a derivation.
  std::function<void(World&, const Before&, int hashed)> after = [](World&, const Before&, int) {};
};

std::string Username(int i) { return "user" + std::to_string(i); }

std::string AccountsNamed(World& w, int i) {
  return w.QueryValue("SELECT count(*) FROM accounts WHERE username = '" + Username(i) + "'").value_or("");
}

const Flood kFloods[] = {
    {.name = "logins sign nobody in, and the account page goes on being served",
     .ada_first = true,
     // Every fifth request is the account page, which needs no hashing.
     .request =
         [](int i, const Before& before) {
           return i % 5 == 4 ? "GET /account HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\nCookie: " +
                                   before.cookie + "\r\n\r\n"
                             : FormPost("/login", "username=ada&password=correct+horse", i);
         },
     .hashes = [](int i) { return i % 5 != 4; },
     .served =
         [](World&, int i, const Response& r) {
           if (i % 5 == 4) {
             EXPECT_EQ(r.status, 200);
             return;
           }
           EXPECT_EQ(r.status, 303);
           EXPECT_NE(harness::SessionCookie(r), "");
         },
     // Once the flood is over the same login passes.
     .after = [](World& w, const Before&, int) { EXPECT_NE(w.Login("ada", "correct horse"), ""); }},
    {.name = "registrations store nothing and make no Stripe customer",
     .request =
         [](int i, const Before&) {
           return FormPost(
               "/register",
               "username=" + Username(i) +
                   "&password=correct+horse&firstname=Ada&lastname=Lovelace&email=ada%40example.com",
               i);
         },
     .served =
         [](World& w, int i, const Response& r) {
           EXPECT_EQ(r.status, 303);
           EXPECT_EQ(AccountsNamed(w, i), "1");
         },
     .refused = [](World& w, int i) { EXPECT_EQ(AccountsNamed(w, i), "0"); },
     .after =
         [](World& w, const Before&, int hashed) {
           int customers = 0;
           for (const auto& call : w.Stripe("GET", "/_test/calls"))
             customers += call["method"] == "POST" && call["path"] == "/v1/customers";
           EXPECT_EQ(customers, hashed);
         }},
    // Wrong current passwords: each one checked is refused, the rest are turned away.
    {.name = "password changes change nothing",
     .ada_first = true,
     .size = kFlood / 2,
     .request =
         [](int i, const Before& before) {
           return harness::RawFormPost("/changepassword",
                                       "current_password=wrong+horse&password=new+horse+battery",
                                       {"Cookie: " + before.cookie, FromClient(i)});
         },
     .served =
         [](World&, int, const Response& r) {
           EXPECT_EQ(r.status, 200);
           EXPECT_NE(r.body.find("The current password is incorrect"), std::string::npos);
         },
     .after = [](World& w, const Before& before,
                 int) { EXPECT_EQ(w.QueryValue("SELECT password FROM accounts"), before.hash); }},
};

TEST(Hashing, FormsBeyondTheQueueAreAnswered503AndLeaveNothing) {
  for (const Flood& flood : kFloods) {
    SCOPED_TRACE(flood.name);
    World w(kNoQueue);
    REQUIRE_WORLD(w);
    Before before;
    if (flood.ada_first) {
      ASSERT_EQ(w.Register("ada", "correct horse").status, 303);
      before.cookie = w.Login("ada", "correct horse");
      ASSERT_NE(before.cookie, "");
      before.hash = w.QueryValue("SELECT password FROM accounts").value_or("");
    }
    std::vector<std::string> requests;
    for (int i = 0; i < flood.size; ++i) requests.push_back(flood.request(i, before));
    const auto answers = AllAtOnce(w.port(), requests);
    int hashed = 0, refused = 0;
    for (int i = 0; i < flood.size; ++i) {
      SCOPED_TRACE(i);
      const Response& r = answers[i];
      if (flood.hashes(i) && r.status == 503) {
        ++refused;
        ExpectRefusedAsBusy(r);
        flood.refused(w, i);
        continue;
      }
      hashed += flood.hashes(i);
      flood.served(w, i, r);
    }
    EXPECT_GE(hashed, 1);
    EXPECT_GE(refused, 1);
    EXPECT_EQ(CountMessages(w, "password hashing: queue full"), refused);
    flood.after(w, before, hashed);
  }
}

}  // namespace
