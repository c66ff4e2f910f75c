// Faults around the server: its database restarting or gone, Stripe refusing
// or hanging, clients that crawl or vanish mid-answer. The server must keep
// answering everybody else, and recover by itself.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "harness/private_world.hpp"
#include "harness/world.hpp"
#include "pg/conninfo.hpp"
#include "support/relay.hpp"
#include "support/silent_server.hpp"
#include "support/testdb.hpp"

namespace {

using namespace std::chrono_literals;
using harness::PrivateWorld;
using harness::RelayedWorld;
using harness::World;
using testsupport::SilentServer;
using Clock = std::chrono::steady_clock;

constexpr const char* kGenericRegisterError = "Your account could not be created. Please try again later.";

using harness::QueryValue;

bool AnyMessageContains(World& w, const std::string& text) {
  for (const auto& m : w.site().Messages())
    if (m.find(text) != std::string::npos) return true;
  return false;
}

// Registers and logs in: the session cookie pair ("id=..."), or "" on failure.
std::string SignedInCookie(World& w, const std::string& user) {
  auto r = w.Register(user, "correct horse");
  if (r.status != 303) return "";
  return w.Login(user, "correct horse");
}

TEST(Faults, DatabaseRestartWhileRequestsFlowLosesNothingOnceItIsBack) {
  PrivateWorld pw;
  REQUIRE_PRIVATE_WORLD(pw);
  World& w = *pw.world;
  const std::string cookie = SignedInCookie(w, "steady");
  ASSERT_NE(cookie, "");

  enum class Phase { kUp, kDown, kBack };
  struct Outcome {
    std::string username;
    int status;
    std::string body;
    Phase phase;  // when the request started
  };
  std::mutex mu;
  std::vector<Outcome> registrations;
  std::vector<Outcome> account_views;
  std::atomic<Phase> phase{Phase::kUp};
  std::atomic<bool> stop{false};
  std::atomic<int> started{0};
  std::atomic<int> answered_while_down{0};

  auto registrar = [&](int n) {
    for (int i = 0; !stop; ++i) {
      const Phase at = phase;
      std::string user = "r" + std::to_string(n) + "x" + std::to_string(i);
      auto r = w.Register(user, "correct horse");
      ++started;
      std::lock_guard lock(mu);
      registrations.push_back({user, r.status, r.body, at});
    }
  };
  auto viewer = [&] {
    while (!stop) {
      const Phase at = phase;
      auto r = w.GetAs(cookie, "/account");
      if (at == Phase::kDown) ++answered_while_down;
      std::lock_guard lock(mu);
      account_views.push_back({"", r.status, r.body, at});
    }
  };
  std::vector<std::thread> clients;
  for (int n = 0; n < 2; ++n) clients.emplace_back(registrar, n);
  clients.emplace_back(viewer);

  const auto wait_for = [&](int count) {
    const auto deadline = Clock::now() + 60s;
    while (started < count && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
  };
  wait_for(2);
  ASSERT_EQ(pw.pg.Stop(), "");
  phase = Phase::kDown;
  // Requests meet the stopped database before it comes back.
  const auto down_deadline = Clock::now() + 30s;
  while (answered_while_down < 2 && Clock::now() < down_deadline) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(pw.pg.Start(), "");
  phase = Phase::kBack;
  const int at_restart = started;
  wait_for(at_restart + 6);
  stop = true;
  for (auto& t : clients) t.join();

  int created = 0, after_back = 0;
  for (const auto& o : registrations) {
    if (o.phase == Phase::kBack) {
      ++after_back;
      EXPECT_EQ(o.status, 303) << o.username << " registered after the restart: " << o.body;
    }
    if (o.status == 303) {
      ++created;
      EXPECT_EQ(
          QueryValue(pw.pg.Dsn(), "SELECT count(*) FROM accounts WHERE username = '" + o.username + "'"), "1")
          << o.username << " was answered as created";
    } else {
      EXPECT_EQ(o.status, 200) << o.username;
      EXPECT_NE(o.body.find(kGenericRegisterError), std::string::npos) << o.username;
    }
  }
  EXPECT_GE(after_back, 4);
  EXPECT_GE(created, after_back);
  int views_down = 0, views_after = 0;
  for (const auto& o : account_views) {
    views_down += o.phase == Phase::kDown;
    if (o.phase != Phase::kBack) continue;
    ++views_after;
    EXPECT_EQ(o.status, 200) << "the account page after the restart";
  }
  EXPECT_GT(views_down, 0) << "requests kept coming while the database was down";
  EXPECT_GT(views_after, 0);
  EXPECT_TRUE(w.site().process().Running());
}

TEST(Faults, DatabaseDownPagesAnswerAndTheServerStays) {
  PrivateWorld pw;
  REQUIRE_PRIVATE_WORLD(pw);
  World& w = *pw.world;
  ASSERT_EQ(pw.pg.Stop(), "");

  auto home = harness::Get(w.port(), "/");
  EXPECT_EQ(home.status, 200);
  EXPECT_NE(home.body.find("id=\"nav-login\""), std::string::npos) << "home renders for an anonymous visitor";

  auto login = harness::Get(w.port(), "/login");
  EXPECT_EQ(login.status, 200);
  EXPECT_NE(login.body.find("<form"), std::string::npos);

  for (const char* gated : {"/account", "/subscribe", "/managebilling", "/deleteaccount"}) {
    auto r = harness::Get(w.port(), gated);
    EXPECT_EQ(r.status, 303) << gated;
    EXPECT_EQ(r.Header("Location"), "/login") << gated;
  }

  auto registered = w.Register("ada", "correct horse");
  EXPECT_EQ(registered.status, 200);
  EXPECT_NE(registered.body.find(kGenericRegisterError), std::string::npos) << registered.body;
  EXPECT_NE(registered.body.find("<form"), std::string::npos) << "the form is shown again";

  // Not "incorrect": the password may well be right, the visitor is told to come back.
  auto login_down = harness::PostForm(w.port(), "/login", "username=ada&password=correct+horse");
  EXPECT_EQ(login_down.status, 503);
  EXPECT_EQ(login_down.Header("Retry-After"), "5");
  EXPECT_EQ(login_down.body.find("incorrect"), std::string::npos) << login_down.body;
  EXPECT_FALSE(login_down.Has("Set-Cookie"));

  EXPECT_TRUE(w.site().process().Running());

  // Back up: the same server registers and logs in again.
  ASSERT_EQ(pw.pg.Start(), "");
  EXPECT_EQ(w.Register("ada", "correct horse").status, 303);
  EXPECT_NE(w.Login("ada", "correct horse"), "");
}

// A database that cannot answer is not a sign-out: gated pages answer 503
// and leave the cookie alone, other pages show the visitor as anonymous for
// that request only, and the same cookie works once the database is back.
TEST(Faults, SignedInVisitorStaysSignedInWhileTheDatabaseIsDown) {
  PrivateWorld pw;
  REQUIRE_PRIVATE_WORLD(pw);
  World& w = *pw.world;
  const std::string cookie = SignedInCookie(w, "ada");
  ASSERT_NE(cookie, "");
  ASSERT_EQ(w.GetAs(cookie, "/account").status, 200);

  ASSERT_EQ(pw.pg.Stop(), "");
  const size_t lines_before = w.site().Messages().size();
  for (const char* gated : {"/account", "/subscribe", "/managebilling"}) {
    auto r = w.GetAs(cookie, gated);
    EXPECT_EQ(r.status, 503) << gated;
    EXPECT_EQ(r.Header("Retry-After"), "5") << gated;
    EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8") << gated;
    EXPECT_FALSE(r.Has("Set-Cookie")) << gated;
  }
  // The account page's forms, the address's and the names' among them.
  for (const char* form : {"/changenames", "/changeemail", "/verifyagain", "/cancelemailchange"}) {
    auto r = w.PostAs(cookie, form, "firstname=A&lastname=B&email=a%40example.org&current_password=x");
    EXPECT_EQ(r.status, 503) << form;
    EXPECT_EQ(r.Header("Retry-After"), "5") << form;
    EXPECT_FALSE(r.Has("Set-Cookie")) << form;
  }
  auto home = w.GetAs(cookie, "/");
  EXPECT_EQ(home.status, 200);
  EXPECT_NE(home.body.find("id=\"nav-login\""), std::string::npos) << "shown as anonymous meanwhile";
  EXPECT_FALSE(home.Has("Set-Cookie"));

  // The failed existence check is in the log, beside the request lines.
  ASSERT_TRUE(w.site().process().WaitForLine("refused"));
  EXPECT_GT(w.site().Messages().size(), lines_before + 1);

  ASSERT_EQ(pw.pg.Start(), "");
  auto back = w.GetAs(cookie, "/account");
  EXPECT_EQ(back.status, 200);
  EXPECT_FALSE(back.Has("Set-Cookie"));
}

// Keeps this process, and the servers it starts from now on, to at most two
// processors: a server has an I/O thread per processor it may run on.
void UseTwoProcessors() {
  cpu_set_t set;
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  int kept = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &set) && ++kept > 2) CPU_CLR(cpu, &set);
  ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
}

TEST(Faults, DatabaseGoneSilentFailsItsRequestsInTimeWhileTheRestIsServed) {
  // Two I/O threads, whatever the machine: the attempts below cover both.
  UseTwoProcessors();
  RelayedWorld rw;
  REQUIRE_RELAYED_WORLD(rw);
  World& w = *rw.world;
  const std::string cookie = SignedInCookie(w, "ada");
  ASSERT_NE(cookie, "");
  ASSERT_EQ(w.GetAs(cookie, "/account").status, 200);

  rw.relay->Stall();
  // Each I/O thread has a pool of its own. A request's statement goes into
  // the silence on its thread's pooled connection, which is then abandoned;
  // a later request on that thread needs a fresh connection, which cannot
  // get through. Four requests cover both threads, whichever takes each.
  for (int attempt = 1; attempt <= 4 && !AnyMessageContains(w, "timeout expired"); ++attempt) {
    auto stalled = std::async(std::launch::async, [&] { return w.GetAs(cookie, "/account"); });
    // Meanwhile pages that never touch the database are served.
    EXPECT_EQ(harness::Get(w.port(), "/static/css/main.css").status, 200) << attempt;
    auto home = harness::Get(w.port(), "/");
    EXPECT_EQ(home.status, 200) << attempt;
    EXPECT_NE(home.body.find("id=\"nav-login\""), std::string::npos)
        << "home renders for an anonymous visitor";

    const bool answered = stalled.wait_for(30s) == std::future_status::ready;
    EXPECT_TRUE(answered) << attempt << ": the account page still waits after 30 s";
    if (!answered) rw.relay->Resume();  // so the test can end
    auto account = stalled.get();
    // As with a database that is down: the existence check fails, the
    // visitor is asked to come back and stays signed in.
    EXPECT_EQ(account.status, 503) << attempt;
    EXPECT_FALSE(account.Has("Set-Cookie")) << attempt;
    if (!answered) return;
  }
  EXPECT_TRUE(AnyMessageContains(w, "pg: no answer from the server within"))
      << "the abandoned statement is logged";
  EXPECT_TRUE(AnyMessageContains(w, "timeout expired")) << "the connect time-out is logged";

  // The path passes bytes again: the same server answers from the database.
  rw.relay->Resume();
  EXPECT_EQ(w.GetAs(cookie, "/account").status, 200);
  EXPECT_TRUE(w.site().process().Running());
}

// Waits a while for the accounts table to be locked by another session.
bool AccountsLockedSoon(World& w) {
  const auto held = [&] {
    return w.QueryValue(
               "SELECT count(*) FROM pg_locks WHERE relation = 'accounts'::regclass AND "
               "mode = 'AccessExclusiveLock' AND granted") == "1";
  };
  for (int i = 0; i < 100 && !held(); ++i) std::this_thread::sleep_for(20ms);
  return held();
}

// Pages waiting on the database hold no thread: while a lock keeps many
// more signed-in pages waiting than there are workers, a request that needs
// a worker (the readiness probe, whose statement reads no table) is answered
// at once. Once the lock goes (after 4 s: longer than a wait for a free
// connection used to be allowed, shorter than a statement's time limit),
// every page is answered and nobody is signed out.
TEST(Faults, PagesWaitingOnALockHoldNoThreadAndAllFinish) {
  World w;
  REQUIRE_WORLD(w);
  const std::string cookie = SignedInCookie(w, "patient");
  ASSERT_NE(cookie, "");

  auto lock = std::async(std::launch::async, [&] {
    return w.db().Exec(
        "DO $$ BEGIN LOCK TABLE accounts IN ACCESS EXCLUSIVE MODE; PERFORM pg_sleep(4); END $$");
  });
  ASSERT_TRUE(AccountsLockedSoon(w));

  constexpr int kWaiting = 80;  // the server has 16 workers, plus a few for hashing
  std::vector<std::future<harness::Response>> pages;
  for (int i = 0; i < kWaiting; ++i)
    pages.push_back(std::async(std::launch::async, [&] { return w.GetAs(cookie, "/account"); }));
  std::this_thread::sleep_for(500ms);  // they reach the server and wait

  const auto asked = Clock::now();
  auto ready = harness::Get(w.port(), "/readyz");
  EXPECT_EQ(ready.status, 200) << ready.body;
  EXPECT_LT(Clock::now() - asked, 1500ms) << "the probe waited for a worker";
  EXPECT_EQ(pages.front().wait_for(0s), std::future_status::timeout) << "the lock is still held";

  ASSERT_EQ(lock.get(), "");
  for (auto& page : pages) {
    ASSERT_EQ(page.wait_for(30s), std::future_status::ready);
    auto answered = page.get();
    EXPECT_EQ(answered.status, 200);
    EXPECT_FALSE(answered.Has("Set-Cookie")) << "nobody is signed out";
  }
}

// Visitors who leave while their page waits on the database: their statements
// are cancelled on the server at once, not left to run, and the server's
// connections stay in use for everyone else.
TEST(Faults, ClientsLeavingWhileTheirPageWaitsOnALockReleaseTheirStatements) {
  World w;
  REQUIRE_WORLD(w);
  const std::string cookie = SignedInCookie(w, "leaving");
  ASSERT_NE(cookie, "");

  // Held far longer than the statements' own time limit, so that only a
  // cancellation can end their wait before the lock goes.
  constexpr const char* kHold =
      "SET statement_timeout = 0; "
      "DO $$ BEGIN LOCK TABLE accounts IN ACCESS EXCLUSIVE MODE; PERFORM pg_sleep(60); END $$";
  auto lock = std::async(std::launch::async, [&] { return w.db().Exec(kHold); });
  const auto waiting = [&] {
    return std::stoi(w.QueryValue("SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND "
                                  "datname = current_database()")
                         .value_or("-1"));
  };
  ASSERT_TRUE(AccountsLockedSoon(w));

  constexpr int kLeaving = 6;
  std::vector<int> clients;
  const std::string request = "GET /account HTTP/1.1\r\nHost: x\r\nCookie: " + cookie + "\r\n\r\n";
  for (int i = 0; i < kLeaving; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(w.port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    clients.push_back(fd);
  }
  for (int i = 0; i < 500 && waiting() < kLeaving; ++i) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(waiting(), kLeaving) << "the pages did not reach the lock";
  for (int i = 0; i < kLeaving; ++i) {
    if (i % 2 == 0) {
      linger l{1, 0};  // half of them with a reset
      ::setsockopt(clients[i], SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    ::close(clients[i]);
  }
  for (int i = 0; i < 500 && waiting() > 0; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(waiting(), 0) << "statements still wait for the lock after their clients left";
  EXPECT_EQ(lock.wait_for(0s), std::future_status::timeout) << "the lock is still held";
  int given_up = 0;
  for (const auto& m : w.site().Messages()) {
    if (m.find("whoever asked for it has gone") != std::string::npos) ++given_up;
    EXPECT_EQ(m.find("statement timeout"), std::string::npos) << m;
    EXPECT_EQ(m.find("panic"), std::string::npos) << m;
  }
  EXPECT_EQ(given_up, kLeaving);

  ASSERT_EQ(w.db().Exec("SELECT pg_cancel_backend(pid) FROM pg_stat_activity WHERE query LIKE '%PERFORM "
                        "pg_sleep(60)%' AND pid <> pg_backend_pid()"),
            "");
  lock.wait();
  auto page = w.GetAs(cookie, "/account");
  EXPECT_EQ(page.status, 200);
  EXPECT_TRUE(w.site().process().Running());
}

TEST(Faults, StripeUnreachableAccountsStillWork) {
  // Nothing listens on a port that was free a moment ago: every call is refused.
  const int closed_port = harness::FreePort();
  World w({{"STRIPE_API_BASE", "http://127.0.0.1:" + std::to_string(closed_port)}});
  REQUIRE_WORLD(w);

  auto registered = w.Register("ada", "correct horse");
  EXPECT_EQ(registered.status, 303) << "the row is written, so the account exists";
  EXPECT_EQ(w.QueryValue("SELECT stripe_id FROM accounts WHERE username = 'ada'"), "");
  EXPECT_TRUE(AnyMessageContains(w, " port " + std::to_string(closed_port)))
      << "the failed Stripe call is logged";

  const std::string cookie = w.Login("ada", "correct horse");
  ASSERT_NE(cookie, "");
  auto subscribe = w.GetAs(cookie, "/subscribe");
  EXPECT_EQ(subscribe.status, 200) << "the page shows without its customer session";
  auto billing = w.GetAs(cookie, "/managebilling");
  EXPECT_EQ(billing.status, 303);
  EXPECT_EQ(billing.Header("Location"), "/");
  EXPECT_TRUE(w.site().process().Running());
}

TEST(Faults, StripeHangingTimesOutWhileOtherRequestsFlow) {
  SilentServer silent;
  ASSERT_GT(silent.port(), 0);
  World w(
      {{"STRIPE_API_BASE", "http://127.0.0.1:" + std::to_string(silent.port())}, {"STRIPE_TIMEOUT", "5"}});
  REQUIRE_WORLD(w);

  // The Stripe client gives up after its total time-out (STRIPE_TIMEOUT, 30 s by default).
  const auto start = Clock::now();
  auto hanging = std::async(std::launch::async, [&] {
    const std::string form = "username=ada&password=correct+horse&firstname=Ada&lastname=L&email=a%40b.c";
    return harness::Exchange(w.port(), harness::RawFormPost("/register", form));
  });
  const auto deadline = Clock::now() + 20s;
  while (silent.accepted() == 0 && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(silent.accepted(), 1u) << "the registration reached Stripe";

  // Meanwhile everybody else is served, database pages included.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(harness::Get(w.port(), "/").status, 200);
    EXPECT_EQ(harness::Get(w.port(), "/login").status, 200);
    auto invalid = harness::PostForm(w.port(), "/register", "username=&password=x");
    EXPECT_EQ(invalid.status, 200);
    EXPECT_EQ(harness::PostForm(w.port(), "/login", "username=nobody&password=whatever+else").status, 200);
  }
  EXPECT_EQ(hanging.wait_for(0s), std::future_status::timeout) << "still waiting on Stripe";

  auto registered = hanging.get();
  const auto took = Clock::now() - start;
  ASSERT_TRUE(registered.has_value()) << "the registration is answered";
  EXPECT_EQ(registered->status, 303) << "the row was written before the Stripe call";
  EXPECT_GE(took, 5s) << "the call waited for its time-out";
  EXPECT_LT(took, 30s) << "and no longer than the setting";
  EXPECT_TRUE(AnyMessageContains(w, "timed out")) << "the time-out is logged";
  EXPECT_EQ(w.QueryValue("SELECT stripe_id FROM accounts WHERE username = 'ada'"), "");
  EXPECT_TRUE(w.site().process().Running());
}

TEST(Faults, SlowClientsDoNotDelayOthers) {
  World w;
  REQUIRE_WORLD(w);
  // Ten clients each sending their request line one byte a second.
  const std::string slow_request = "GET /login HTTP/1.1\r\nHost: x\r\n\r\n";
  constexpr size_t kSlowBytes = 8;
  constexpr int kSlowClients = 10;
  std::atomic<bool> slow_phase_over{false};
  std::atomic<int> mid_line{0};  // slow clients connected with their first byte sent
  std::vector<std::future<std::optional<harness::Response>>> slow;
  for (int i = 0; i < kSlowClients; ++i) {
    slow.push_back(std::async(std::launch::async, [&]() -> std::optional<harness::Response> {
      harness::Connection c(w.port());
      if (!c.connected()) return std::nullopt;
      for (size_t k = 0; k < kSlowBytes; ++k) {
        if (!c.Send(slow_request.substr(k, 1))) return std::nullopt;
        if (k == 0) ++mid_line;
        std::this_thread::sleep_for(1s);
      }
      slow_phase_over = true;
      if (!c.Send(slow_request.substr(kSlowBytes))) return std::nullopt;
      return c.Read();
    }));
  }
  // Every slow client is connected and mid-line before the others start; the
  // server accepts in order, so it has taken them all before any of the others.
  const auto deadline = Clock::now() + 10s;
  while (mid_line < kSlowClients && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(mid_line.load(), kSlowClients) << "the slow clients connected";

  int served = 0;
  for (int i = 0; i < 20 && !slow_phase_over; ++i) {
    auto r = harness::Get(w.port(), i % 2 ? "/login" : "/");
    EXPECT_EQ(r.status, 200);
    served += r.status == 200;
  }
  EXPECT_FALSE(slow_phase_over) << "the others were served while the slow clients were still sending";
  EXPECT_EQ(served, 20);

  for (auto& f : slow) {
    auto r = f.get();
    ASSERT_TRUE(r.has_value()) << "a slow client is answered in the end";
    EXPECT_EQ(r->status, 200);
  }
}

// Connects and sends a request, reads a little of the answer, then goes away.
bool ReadALittleAndVanish(int port, const std::string& request, bool reset) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool got = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buf[65536];
    pollfd p{fd, POLLIN, 0};
    got = ::poll(&p, 1, 10000) > 0 && ::recv(fd, buf, sizeof buf, 0) > 0;
  }
  if (reset) {
    linger l{1, 0};  // close with a reset, unread data and all
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  }
  ::close(fd);
  return got;
}

TEST(Faults, ClientVanishingMidResponseLeavesTheServerFine) {
  World w({}, /*link_site_files=*/false);
  REQUIRE_WORLD(w);
  namespace fs = std::filesystem;
  const fs::path dir = w.site().dir();
  fs::create_directory_symlink(fs::path(harness::SourceDir()) / "ui", dir / "ui");
  fs::create_directory(dir / "static");
  {
    // Far more than the socket buffers hold: the server is mid-file when the client goes.
    std::ofstream big(dir / "static" / "big.bin", std::ios::binary);
    std::string chunk(1 << 20, 'x');
    for (int i = 0; i < 64; ++i) big << chunk;
  }
  std::ofstream(dir / "static" / "small.txt") << "small file\n";

  for (int i = 0; i < 6; ++i) {
    EXPECT_TRUE(ReadALittleAndVanish(w.port(), "GET /static/big.bin HTTP/1.1\r\nHost: x\r\n\r\n", i % 2 == 0))
        << "round " << i;
  }
  // A keep-alive connection that asked for two large answers and left after the first bytes.
  EXPECT_TRUE(ReadALittleAndVanish(
      w.port(), "GET /static/big.bin HTTP/1.1\r\n\r\nGET /static/big.bin HTTP/1.1\r\n\r\n", false));

  auto small = harness::Get(w.port(), "/static/small.txt");
  EXPECT_EQ(small.status, 200);
  EXPECT_EQ(small.body, "small file\n");
  auto range = harness::Get(w.port(), "/static/big.bin", {"Range: bytes=1000-1009"});
  EXPECT_EQ(range.status, 206);
  EXPECT_EQ(range.body, "xxxxxxxxxx");
  EXPECT_EQ(harness::Get(w.port(), "/").status, 200);
  EXPECT_TRUE(w.site().process().Running());
  for (const auto& m : w.site().Messages()) EXPECT_EQ(m.find("panic"), std::string::npos) << m;
}

}  // namespace
