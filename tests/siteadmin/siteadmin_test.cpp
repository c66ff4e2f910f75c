// siteadmin run as its program against a fresh database and the fake Stripe:
// what each command changes, records and prints, and how it exits; the
// confirmation at a terminal (a pseudo-terminal) and without one.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "billing/stripe_client.hpp"
#include "fake_stripe.hpp"
#include "httpclient/client.hpp"
#include "support/testdb.hpp"

extern char** environ;

namespace {

using nlohmann::json;

constexpr const char* kKey = "sk_test_siteadmin";
// A stored hash of the form the site writes: it must never be printed.
constexpr const char* kHash =
    "$argon2id$v=19$m=65536,t=1,p=2$c2FsdHNhbHRzYWx0c2FsdA$a2V5a2V5a2V5a2V5a2V5a2V5a2V5a2V5a2V5a2U";
constexpr const char* kSealedSecret = "c2VhbGVkLXRvdHAtc2VjcmV0LWJ5dGVz";

struct Outcome {
  int status = -1;  // exit status, -1 when it did not exit normally
  std::string out;  // standard output (with a terminal: everything it wrote)
  std::string err;
};

using Settings = std::map<std::string, std::string>;

// This process's environment with settings on top (an empty value removes one).
std::vector<std::string> Environment(const Settings& settings) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : settings) {
    if (value.empty()) {
      env.erase(name);
    } else {
      env[name] = value;
    }
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : env) out.push_back(name + "=" + value);
  return out;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  std::filesystem::remove(path);
  return text.str();
}

// Runs siteadmin with standard input from /dev/null (no terminal).
Outcome RunSiteadmin(std::vector<std::string> args, const Settings& settings) {
  std::vector<std::string> env = Environment(settings);
  args.insert(args.begin(), SITEADMIN_PATH);
  auto envp = Pointers(env), argv = Pointers(args);
  const auto base = std::filesystem::temp_directory_path() / ("siteadmin-" + std::to_string(getpid()));
  const auto out_path = base.string() + ".out", err_path = base.string() + ".err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  Outcome run;
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << SITEADMIN_PATH;
    return run;
  }
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  run.out = ReadAll(out_path);
  run.err = ReadAll(err_path);
  return run;
}

// Runs siteadmin on a pseudo-terminal and types answer once it asks.
Outcome RunOnTerminal(std::vector<std::string> args, const Settings& settings, const std::string& answer) {
  std::vector<std::string> env = Environment(settings);
  args.insert(args.begin(), SITEADMIN_PATH);
  auto envp = Pointers(env), argv = Pointers(args);
  int terminal = -1;
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid == 0) {
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  Outcome run;
  if (pid < 0) {
    ADD_FAILURE() << "forkpty failed";
    return run;
  }
  bool answered = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{.fd = terminal, .events = POLLIN, .revents = 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(terminal, buffer, sizeof buffer);
    if (n <= 0) break;  // the program ended and closed the terminal
    run.out.append(buffer, static_cast<size_t>(n));
    if (!answered && run.out.find("[y/N]") != std::string::npos) {
      const std::string line = answer + "\n";
      EXPECT_EQ(write(terminal, line.data(), line.size()), static_cast<ssize_t>(line.size()));
      answered = true;
    }
  }
  EXPECT_TRUE(answered) << "never asked: " << run.out;
  close(terminal);
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class SiteadminTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TESTDB_REQUIRE(db_);
    auto port = fake_.Start();
    ASSERT_TRUE(port) << port.error();
    base_ = "http://" + fake_.Address();
    auto customer =
        stripe::Client({.secret_key = kKey, .api_base = base_}).CreateCustomer("Ada", "ada@example.com");
    ASSERT_TRUE(customer) << customer.error().text();
    customer_ = customer->ID;
    // ada: two sessions, two-factor sign-in with three recovery codes, a
    // passkey, a subscription and two failed logins; bob and bea share an
    // address (in different cases).
    ASSERT_EQ(Exec("INSERT INTO accounts (username, password, firstname, lastname, email, created, stripe_id)"
                   " VALUES ('ada', '" +
                   std::string(kHash) + "', 'Ada', 'Lovelace', 'ada@example.com', now(), '" + customer_ +
                   "'),"
                   " ('bob', NULL, 'Bob', 'B', 'shared@example.com', now(), ''),"
                   " ('bea', NULL, 'Bea', 'B', 'Shared@Example.com', now(), '')"),
              "");
    ASSERT_EQ(Exec("INSERT INTO sessions (id_hash, account_id, address, browser)"
                   " SELECT sha256(('session-' || g)::bytea), id, '192.0.2.7', 'Firefox on Linux'"
                   " FROM accounts, generate_series(1, 2) g WHERE username = 'ada'"),
              "");
    ASSERT_EQ(Exec("INSERT INTO two_factor (account_id, enabled, secret) SELECT id, true, '" +
                   std::string(kSealedSecret) + "' FROM accounts WHERE username = 'ada'"),
              "");
    ASSERT_EQ(Exec("INSERT INTO recovery_codes (account_id, code_hash) SELECT id, 'codehash' || g"
                   " FROM accounts, generate_series(1, 3) g WHERE username = 'ada'"),
              "");
    ASSERT_EQ(
        Exec(
            "INSERT INTO passkeys (account_id, credential_id, public_key, name)"
            " SELECT id, '\\xdeadbeef01', '\\xc0ffee02', 'Work laptop' FROM accounts WHERE username = 'ada'"),
        "");
    ASSERT_EQ(
        Exec("INSERT INTO subscriptions (account_id, stripe_subscription_id, stripe_checkout_id, status,"
             " current_period_end) SELECT id, 'sub_ada', 'cs_ada_checkout', 'active', '2027-02-01T00:00:00Z'"
             " FROM accounts WHERE username = 'ada'"),
        "");
    ASSERT_EQ(Exec("INSERT INTO login_failures (username, address) VALUES ('ada', '198.51.100.1'),"
                   " ('ada', '198.51.100.2')"),
              "");
  }

  std::string Exec(const std::string& sql) { return db_.Exec(sql); }

  // The customers the fake Stripe holds, by id.
  std::string ReadCustomers() {
    auto response = http_.Do({"GET", base_ + "/_test/customers", {}, ""});
    EXPECT_TRUE(response) << response.error().text();
    return response ? response->body : "{}";
  }

  std::string Value(const std::string& sql) {
    auto res = db_.Query(sql);
    EXPECT_TRUE(res) << res.error().text();
    if (!res || res->RowCount() == 0) return "(none)";
    std::string value;
    EXPECT_TRUE(res->Scan(0, value));
    return value;
  }

  // Settings as an operator's shell has them: the database, the fake Stripe,
  // mail on (queued only: nothing here delivers it), and the operator.
  Settings Environment() const {
    return {{"DATABASE_DSN", db_.Dsn()},
            {"STRIPE_SECRET_KEY", kKey},
            {"STRIPE_API_BASE", base_},
            {"STRIPE_TIMEOUT", ""},
            {"SESSION_HASH_KEY", "0123456789abcdef"},
            {"SMTP_URL", "smtp://127.0.0.1:9"},
            {"MAIL_FROM", "Player Hub <noreply@example.com>"},
            {"SITE_URL", "https://game.example.com"},
            {"SUDO_USER", "grace"},
            {"USER", "root"}};
  }

  Outcome Siteadmin(std::vector<std::string> args) { return RunSiteadmin(std::move(args), Environment()); }

  // The kinds and details of the account's events, newest first.
  std::string Events(const std::string& username) {
    return Value(
        "SELECT coalesce(string_agg(kind || ' [' || detail || '] ' || address || '/' || browser, '; '"
        " ORDER BY e.id DESC), '') FROM security_events e JOIN accounts a ON a.id = e.account_id"
        " WHERE a.username = '" +
        username + "'");
  }
  std::string Queued() {
    return Value(
        "SELECT coalesce(string_agg(recipient || ': ' || subject, '; ' ORDER BY id), '') FROM mail_outbox");
  }

  testdb::TestDatabase db_{"siteadmin"};
  fakestripe::Server fake_{fakestripe::Options{.host = "127.0.0.1", .port = 0, .key = kKey}};
  httpclient::Client http_;
  std::string base_;
  std::string customer_;
};

// Each change: its line, its effect, its event under the operator's name
// (SUDO_USER before USER) and the notice queued to the player.
TEST_F(SiteadminTest, EachChangeIsDoneRecordedAndMailed) {
  struct Case {
    std::vector<std::string> args;
    std::string line;    // what it prints
    std::string effect;  // a query about ada's rows and its value afterwards
    std::string after;
    std::string event;  // the newest event of ada's
    std::string subject;
  };
  const std::string ada = "(SELECT id FROM accounts WHERE username = 'ada')";
  const std::vector<Case> cases = {
      {{"end-sessions", "ada", "--yes"},
       "ended every session of ada (id 1, ada@example.com)\n",
       "SELECT count(*)::text || ' ' || (SELECT session_generation FROM accounts WHERE id = " + ada +
           ") FROM sessions WHERE account_id = " + ada,
       "0 1",
       "signed_out_by_support [by grace] support/siteadmin",
       "Your account was signed out everywhere by support"},
      {{"two-factor-off", "id:1", "-y"},
       "turned two-factor sign-in off for ada (id 1, ada@example.com) and removed its 3 recovery codes\n",
       "SELECT (SELECT count(*) FROM two_factor WHERE account_id = " + ada +
           ")::text || ' ' || (SELECT count(*) FROM recovery_codes WHERE account_id = " + ada + ")",
       "0 0",
       "two_factor_off_by_support [by grace] support/siteadmin",
       "Two-factor sign-in was turned off by support"},
      {{"--yes", "lock", "email:ADA@example.com", "--reason", "takeover, ticket 4711"},
       "locked ada (id 1, ada@example.com) and ended its sessions\n",
       // its sessions end too: the generation is raised again
       "SELECT locked_by || ' ' || locked_reason || ' ' || session_generation FROM accounts WHERE id = " +
           ada,
       "grace takeover, ticket 4711 2",
       "account_locked [by grace: takeover, ticket 4711] support/siteadmin",
       "Your Player Hub account was locked"},
      {{"unlock", "ada", "--yes"},
       "unlocked ada (id 1, ada@example.com)\n",
       "SELECT (locked_at IS NULL)::text || ' ' || locked_reason FROM accounts WHERE id = " + ada,
       "true ",
       "account_unlocked [by grace] support/siteadmin",
       "Your Player Hub account was unlocked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args[1]);
    const Outcome run = Siteadmin(c.args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, c.line);
    EXPECT_EQ(Value(c.effect), c.after);
    EXPECT_EQ(Events("ada").substr(0, c.event.size()), c.event);
    EXPECT_TRUE(Has(Queued(), "ada@example.com: " + c.subject)) << Queued();
  }
  // Nothing left to do: said so, and nothing recorded.
  const std::string events = Events("ada");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"unlock", "ada", "--yes"}, {"two-factor-off", "ada", "--yes"}}) {
    const Outcome run = Siteadmin(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Has(run.out, "nothing to do")) << run.out;
  }
  EXPECT_EQ(Events("ada"), events);
  // Without SUDO_USER, the login names the operator.
  Settings env = Environment();
  env["SUDO_USER"] = "";
  env["USER"] = "alan";
  EXPECT_EQ(RunSiteadmin({"end-sessions", "ada", "--yes"}, env).status, 0);
  EXPECT_TRUE(Events("ada").starts_with("signed_out_by_support [by alan]")) << Events("ada");
}

// Delete goes as the site's own: the Stripe customer first, then the rows;
// the player is told at the address the account had.
TEST_F(SiteadminTest, DeleteRemovesTheStripeCustomerAndTheAccount) {
  const Outcome run = Siteadmin({"delete", customer_, "--yes"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "deleted ada (id 1, ada@example.com) and its Stripe customer " + customer_ + "\n");
  EXPECT_EQ(Value("SELECT count(*)::text FROM accounts WHERE username = 'ada'"), "0");
  EXPECT_EQ(Value("SELECT count(*)::text FROM subscriptions"), "0");
  const json customers = json::parse(ReadCustomers());
  EXPECT_FALSE(customers.contains(customer_)) << customers.dump();
  EXPECT_EQ(Queued(), "ada@example.com: Your Player Hub account was deleted");
  EXPECT_EQ(Siteadmin({"show", customer_}).status, 3);
}

// show: every part of the account an operator needs, never the hash, a
// secret or a key.
TEST_F(SiteadminTest, ShowPrintsTheAccountAndNoSecrets) {
  ASSERT_EQ(Siteadmin({"lock", "ada", "--reason", "chargeback", "--yes"}).status, 0);
  const Outcome run = Siteadmin({"show", "ada"});
  EXPECT_EQ(run.status, 0) << run.err;
  for (const std::string& part :
       {std::string("account 1\n"), std::string("  user name         ada\n"),
        std::string("  e-mail            ada@example.com (not confirmed)\n"),
        "  stripe customer   " + customer_ + "\n", std::string(" by grace: chargeback\n"),
        std::string("  two-factor        on, 3 recovery codes left\n"),
        std::string("  sign-in failures  2 counted now"), std::string("passkeys: 1\n  Work laptop, added "),
        std::string("sessions: 0\n"),
        std::string("subscriptions: 1\n  sub_ada active, period ends 2027-02-01T00:00:00Z\n"),
        std::string("security events: 1\n"),
        std::string("Account locked by support  support  siteadmin  (by grace: chargeback)")})
    EXPECT_TRUE(Has(run.out, part)) << part << "\nin:\n" << run.out;
  for (const std::string& secret : {std::string("argon2id"), std::string(kSealedSecret),
                                    std::string("codehash"), std::string("deadbeef"), std::string("c0ffee")})
    EXPECT_FALSE(Has(run.out, secret)) << secret;
  // What a player chose cannot write to the operator's terminal.
  ASSERT_EQ(Exec("UPDATE accounts SET firstname = E'Eve\\x1b]0;owned\\x07' WHERE username = 'bob'"), "");
  const Outcome hostile = Siteadmin({"show", "bob"});
  EXPECT_EQ(hostile.status, 0) << hostile.err;
  EXPECT_FALSE(Has(hostile.out, "\x1b")) << hostile.out;
  EXPECT_TRUE(Has(hostile.out, "  first name        \"Eve")) << hostile.out;
}

// export: the player's document on standard output, and the export is an
// event of the account's.
TEST_F(SiteadminTest, ExportWritesTheDocumentAndIsRecorded) {
  const Outcome run = Siteadmin({"export", "ada"});
  ASSERT_EQ(run.status, 0) << run.err;
  const json data = json::parse(run.out, nullptr, false);
  ASSERT_FALSE(data.is_discarded()) << run.out;
  EXPECT_EQ(data["format"], "player-hub-data/1");
  EXPECT_EQ(data["account"]["username"], "ada");
  EXPECT_EQ(data["account"]["stripe_customer"], customer_);
  EXPECT_FALSE(data["account"].contains("password"));
  EXPECT_EQ(data["two_factor"], json({{"enabled", true}, {"recovery_codes_left", 3}}));
  EXPECT_EQ(data["sessions"].size(), 2u);
  EXPECT_EQ(data["passkeys"][0]["name"], "Work laptop");
  EXPECT_EQ(data["subscriptions"][0]["status"], "active");
  for (const std::string& secret :
       {std::string("argon2id"), std::string(kSealedSecret), std::string("codehash"), std::string("deadbeef"),
        std::string("c0ffee"), std::string("cs_ada_checkout")})
    EXPECT_FALSE(Has(run.out, secret)) << secret;
  EXPECT_TRUE(Has(run.err, "exported the data of ada (id 1, ada@example.com)")) << run.err;
  EXPECT_EQ(Events("ada"), "data_exported_by_support [by grace] support/siteadmin");
}

// An account argument that names several accounts lists them and changes
// nothing; one that names none exits 3, whatever its form.
TEST_F(SiteadminTest, SeveralOrNoMatchesChangeNothing) {
  const Outcome several = Siteadmin({"lock", "email:shared@example.com", "--reason", "x", "--yes"});
  EXPECT_EQ(several.status, 1);
  EXPECT_TRUE(Has(several.err, "several accounts match; nothing changed")) << several.err;
  EXPECT_TRUE(Has(several.out, "id:2  bob (id 2, shared@example.com)")) << several.out;
  EXPECT_TRUE(Has(several.out, "id:3  bea (id 3, Shared@Example.com)")) << several.out;
  EXPECT_EQ(Value("SELECT count(*)::text FROM accounts WHERE locked_at IS NOT NULL"), "0");
  for (const char* account : {"nobody", "id:999", "email:nobody@example.com", "cus_nobody"}) {
    const Outcome run = Siteadmin({"end-sessions", account, "--yes"});
    EXPECT_EQ(run.status, 3) << account;
    EXPECT_TRUE(Has(run.err, "no such account")) << account;
  }
  EXPECT_EQ(Value("SELECT count(*)::text FROM sessions"), "2");
}

TEST_F(SiteadminTest, BadCommandLinesExit2AndTouchNothing) {
  const std::vector<std::vector<std::string>> lines = {
      {},
      {"frobnicate", "ada"},
      {"lock", "ada", "--yes"},                  // no reason
      {"lock", "ada", "--reason", "", "--yes"},  // an empty one
      {"lock", "ada", "--reason", std::string(501, 'r'), "--yes"},
      {"lock", "ada", "--reason", "two\nlines", "--yes"},
      {"show", "ada", "--reason", "why"},
      {"show"},
      {"show", "ada", "bob"},
      {"show", "id:0"},
      {"show", "id:12x"},
      {"show", "id:99999999999"},
      {"show", "email:"},
      {"show", std::string(321, 'a')},
      {"show", "ada\x1b[2J"},
      {"show", "ada", "--force"},
  };
  for (const auto& args : lines) {
    const Outcome run = Siteadmin(args);
    EXPECT_EQ(run.status, 2) << (args.empty() ? "(nothing)" : args.front()) << " " << run.err;
    EXPECT_TRUE(run.err.starts_with("siteadmin: ")) << run.err;
    EXPECT_EQ(run.out, "");
  }
  EXPECT_EQ(Value("SELECT count(*)::text FROM accounts WHERE locked_at IS NOT NULL"), "0");
  const Outcome help = Siteadmin({"help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(Has(help.out, "Exit status: 0 done")) << help.out;
  EXPECT_TRUE(Has(help.out, "DATABASE_DSN")) << help.out;
}

// A change asks first: at a terminal "n" (or anything but y) changes
// nothing, "y" goes on; without a terminal only --yes goes on.
TEST_F(SiteadminTest, AChangeNeedsConsent) {
  const Outcome refused = RunOnTerminal({"end-sessions", "ada"}, Environment(), "n");
  EXPECT_EQ(refused.status, 1) << refused.out;
  EXPECT_TRUE(Has(refused.out, "End every session of ada (id 1, ada@example.com)? [y/N]")) << refused.out;
  EXPECT_TRUE(Has(refused.out, "not confirmed; nothing changed")) << refused.out;
  EXPECT_EQ(Value("SELECT count(*)::text FROM sessions"), "2");

  const Outcome scripted = Siteadmin({"end-sessions", "ada"});
  EXPECT_EQ(scripted.status, 2);
  EXPECT_TRUE(Has(scripted.err, "pass --yes")) << scripted.err;
  EXPECT_EQ(Value("SELECT count(*)::text FROM sessions"), "2");
  EXPECT_EQ(Events("ada"), "");

  const Outcome confirmed = RunOnTerminal({"end-sessions", "ada"}, Environment(), "y");
  EXPECT_EQ(confirmed.status, 0) << confirmed.out;
  EXPECT_TRUE(Has(confirmed.out, "ended every session of ada")) << confirmed.out;
  EXPECT_EQ(Value("SELECT count(*)::text FROM sessions"), "0");
}

// A database that cannot be reached is a failure (1), with its reason.
TEST_F(SiteadminTest, AnUnreachableDatabaseFails) {
  Settings env = Environment();
  env["DATABASE_DSN"] = "postgres://postgres@127.0.0.1:9/site?sslmode=disable&connect_timeout=2";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"show", "ada"}, {"lock", "ada", "--reason", "x", "--yes"}}) {
    const Outcome run = RunSiteadmin(args, env);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(Has(run.err, "siteadmin: cannot read the accounts: ")) << run.err;
  }
}

}  // namespace
