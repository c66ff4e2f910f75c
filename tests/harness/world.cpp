/*
 * Builds a test world in dependency order: database, fake Stripe, then the server pointed at both.
 * Construction stops at the first part that fails and leaves the later pointers null; why() walks
 * the same order to name the cause, and an empty answer from it means ready. The journey helpers
 * reach the server through site_, so call them only once ready() is true. QueryValue and Stripe go
 * round the server, to the database and the fake directly.
 */
#include "harness/world.hpp"

#include <libpq-fe.h>

#include "fake_stripe.hpp"
#include "httpclient/client.hpp"

namespace harness {

World::World(Env env, bool link_site_files, bool production) : db_("e2e") {
  if (db_.Skipped() || !db_.Error().empty()) return;
  fake_ = std::make_unique<fakestripe::Server>(
      fakestripe::Options{.host = "127.0.0.1", .port = 0, .key = kStripeKey});
  if (!fake_->Start()) return;
  // Port 0 lets the system choose, so the address is known only after Start().
  stripe_base_ = "http://" + fake_->Address();
  SiteOptions options;
  options.link_site_files = link_site_files;
  options.production = production;
  options.env = {
      {"DATABASE_DSN", db_.Dsn()},
      {"STRIPE_API_BASE", stripe_base_},
      {"STRIPE_SECRET_KEY", kStripeKey},
      {"SESSION_HASH_KEY", kSessionKey},
      {"STRIPE_WEBHOOK_SECRET", kWebhookSecret},
  };
  // Applied last, so the caller's settings win over those above.
  for (auto& [k, v] : env) options.env[k] = v;
  options_ = options;
  site_ = std::make_unique<Site>(options);
}

std::unique_ptr<Site> World::StartAnother(const Env& extra) const {
  SiteOptions options = options_;
  for (const auto& [k, v] : extra) options.env[k] = v;
  return std::make_unique<Site>(options);
}

// Defined here because deleting fake_ needs the full type, which the header only declares. Members
// go in reverse order, so the server ends before the fake Stripe and the database it uses.
World::~World() = default;

std::string World::why() const {
  if (db_.Skipped()) return "no test database server (TEST_PG_ADMIN_DSN)";
  if (!db_.Error().empty()) return db_.Error();
  if (!site_) return "fake Stripe did not start";
  if (!site_->started()) return "server did not start: " + site_->process().Stderr();
  return "";
}

bool World::ready() const { return why().empty(); }

std::optional<std::string> QueryValue(const std::string& dsn, const std::string& sql) {
  PGconn* conn = PQconnectdb(dsn.c_str());
  std::optional<std::string> out;
  if (PQstatus(conn) == CONNECTION_OK) {
    PGresult* res = PQexec(conn, sql.c_str());
    // PQgetvalue gives an empty string for NULL, so the null test is what keeps the two apart. The
    // text is copied before PQclear frees it.
    if (PQresultStatus(res) == PGRES_TUPLES_OK && PQntuples(res) > 0 && !PQgetisnull(res, 0, 0))
      out = PQgetvalue(res, 0, 0);
    PQclear(res);
  }
  PQfinish(conn);
  return out;
}

std::optional<std::string> World::QueryValue(const std::string& sql) const {
  return harness::QueryValue(db_.Dsn(), sql);
}

nlohmann::json World::Stripe(const std::string& method, const std::string& path,
                             const nlohmann::json& body) const {
  httpclient::Client http;
  auto r = http.Do({method,
                    stripe_base_ + path,
                    {{"Content-Type", "application/json"}},
                    body.is_null() ? "" : body.dump()});
  if (!r) return nullptr;
  // With exceptions off, a body that is not JSON gives a discarded value instead of throwing; no
  // response at all gives JSON null.
  return nlohmann::json::parse(r->body, nullptr, false);
}

Response World::Register(const std::string& username, const std::string& password,
                         const std::string& firstname, const std::string& lastname,
                         const std::string& email) {
  return PostForm(port(), "/register",
                  "username=" + FormEscape(username) + "&password=" + FormEscape(password) +
                      "&firstname=" + FormEscape(firstname) + "&lastname=" + FormEscape(lastname) +
                      "&email=" + FormEscape(email));
}

std::string World::Login(const std::string& username, const std::string& password) {
  auto r =
      PostForm(port(), "/login", "username=" + FormEscape(username) + "&password=" + FormEscape(password));
  if (r.status != 303) return "";
  return SessionCookie(r);
}

Response World::GetAs(const std::string& cookie, const std::string& path) {
  return Get(port(), path,
             cookie.empty() ? std::vector<std::string>{} : std::vector<std::string>{"Cookie: " + cookie});
}

Response World::PostAs(const std::string& cookie, const std::string& path, const std::string& form) {
  return PostForm(
      port(), path, form,
      cookie.empty() ? std::vector<std::string>{} : std::vector<std::string>{"Cookie: " + cookie});
}

std::string SessionCookie(const Response& r) {
  for (const auto& v : r.All("Set-Cookie")) {
    if (v.rfind("id=", 0) != 0) continue;
    // "id=abc; Path=/" becomes "id=abc"; without a semicolon find gives npos and the whole value
    // is kept.
    return v.substr(0, v.find(';'));
  }
  return "";
}

}  // namespace harness
