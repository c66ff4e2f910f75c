#pragma once
// A whole site for end-to-end tests: a fresh database on the test
// PostgreSQL, a fake Stripe on loopback, and the real server binary pointed
// at both. Helpers walk the visitor's journeys over real HTTP.
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "harness/site.hpp"
#include "support/testdb.hpp"

namespace fakestripe {
class Server;
}

namespace harness {

inline constexpr const char* kStripeKey = "sk_test_e2e";
inline constexpr const char* kSessionKey = "0123456789abcdef";
inline constexpr const char* kWebhookSecret = "whsec_e2e";

using Env = std::map<std::string, std::optional<std::string>>;

class World {
 public:
  // Extra settings override the defaults (database and Stripe included).
  // production: the server runs with -production (TLS at a proxy in front).
  explicit World(Env env = {}, bool link_site_files = true, bool production = false);
  ~World();

  // True when no database server was configured, which outside CI skips the
  // test (in CI the database reports it as an error: see testdb).
  bool skipped() const { return db_.Skipped(); }
  std::string why() const;
  bool ready() const;

  int port() const { return site_->port(); }
  Site& site() { return *site_; }
  // Another instance of the site on the same database and fake Stripe, with
  // the same settings (extra on top), on a port of its own.
  std::unique_ptr<Site> StartAnother(const Env& extra = {}) const;
  testdb::TestDatabase& db() { return db_; }
  const std::string& stripe_base() const { return stripe_base_; }

  // One value from the database (first column of the first row), or nullopt.
  std::optional<std::string> QueryValue(const std::string& sql) const;

  // Fake Stripe's controls (/_test/...): the JSON answer.
  nlohmann::json Stripe(const std::string& method, const std::string& path,
                        const nlohmann::json& body = nullptr) const;

  // The journeys. Register answers the raw response; Login the "id=..." cookie pair ("" on failure).
  Response Register(const std::string& username, const std::string& password,
                    const std::string& firstname = "Ada", const std::string& lastname = "Lovelace",
                    const std::string& email = "ada@example.com");
  std::string Login(const std::string& username, const std::string& password);
  Response GetAs(const std::string& cookie, const std::string& path);
  Response PostAs(const std::string& cookie, const std::string& path, const std::string& form = "");

 private:
  testdb::TestDatabase db_;
  std::unique_ptr<fakestripe::Server> fake_;
  std::string stripe_base_;
  SiteOptions options_;
  std::unique_ptr<Site> site_;
};

// One value from a database (first column of the first row), or nullopt.
std::optional<std::string> QueryValue(const std::string& dsn, const std::string& sql);

// "id=<value>" from a response's Set-Cookie for the session, or "".
std::string SessionCookie(const Response& r);

}  // namespace harness

// Skips the test when no database server was configured, fails it when the
// world could not be built.
#define REQUIRE_WORLD(w)                          \
  do {                                            \
    if ((w).skipped()) GTEST_SKIP() << (w).why(); \
    ASSERT_TRUE((w).ready()) << (w).why();        \
  } while (0)
