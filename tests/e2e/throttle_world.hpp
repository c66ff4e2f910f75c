#pragma once
// A site behind a trusted proxy on loopback, as the sign-in throttling tests
// need it: requests name their client in X-Forwarded-For, and the metrics
// listener tells how many password derivations ran.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "harness/world.hpp"
#include "support/ports.hpp"

namespace throttle_test {

using harness::Env;
using harness::FormEscape;
using harness::Response;
using harness::World;

constexpr const char* kRefusedText = "Too many failed attempts. Try again in ";
constexpr const char* kIncorrect = "Email or Password is incorrect";

inline std::string Forwarded(const std::string& client) { return "X-Forwarded-For: " + client; }

// The value of one series of an exposition ("name{labels}" as written), or -1.
inline double SampleOf(const std::string& exposition, const std::string& series) {
  const std::string prefix = "\n" + series + " ";
  const size_t at = ("\n" + exposition).find(prefix);
  if (at == std::string::npos) return -1;
  return std::strtod(exposition.c_str() + at + prefix.size() - 1, nullptr);
}

class ThrottleWorld {
 public:
  // The site trusts the loopback proxy (TRUSTED_PROXIES=127.0.0.1) unless extra says otherwise.
  explicit ThrottleWorld(Env extra = {}) {
    // Another program may take the free port before the server binds it.
    for (int attempt = 0; attempt < 3; ++attempt) {
      metrics_port_ = testsupport::FreePort();
      Env env{{"TRUSTED_PROXIES", "127.0.0.1"},
              {"METRICS_ADDR", "127.0.0.1:" + std::to_string(metrics_port_)}};
      for (auto& [k, v] : extra) env[k] = v;
      world_ = std::make_unique<World>(env);
      if (world_->skipped() || (world_->ready() && world_->site().process().WaitForPort(metrics_port_)))
        return;
      if (world_->why().find("bind: address already in use") == std::string::npos) return;
    }
  }
  World& world() { return *world_; }
  World* operator->() { return world_.get(); }

  // One series of the metrics, or -1 when it is missing.
  double Metric(const std::string& series) {
    return SampleOf(harness::Get(metrics_port_, "/metrics").body, series);
  }
  double Derivations() { return Metric("password_hash_derivations_total"); }

  Response LoginFrom(const std::string& client, const std::string& username, const std::string& password,
                     std::vector<std::string> headers = {}) {
    return LoginAt(world_->port(), client, username, password, std::move(headers));
  }
  static Response LoginAt(int port, const std::string& client, const std::string& username,
                          const std::string& password, std::vector<std::string> headers = {}) {
    if (!client.empty()) headers.push_back(Forwarded(client));
    return harness::PostForm(
        port, "/login", "username=" + FormEscape(username) + "&password=" + FormEscape(password), headers);
  }

  // Failed logins recorded as if they had happened: count rows for the name
  // from the address, each seconds_ago old.
  void SeedFailures(const std::string& username, const std::string& address, int count, int seconds_ago = 0) {
    ASSERT_EQ(world_->db().Exec("INSERT INTO login_failures (username, address, at) SELECT '" + username +
                                "', '" + address + "', now() - interval '" + std::to_string(seconds_ago) +
                                " seconds' FROM generate_series(1, " + std::to_string(count) + ")"),
              "");
  }

 private:
  int metrics_port_ = 0;
  std::unique_ptr<World> world_;
};

}  // namespace throttle_test

#define REQUIRE_THROTTLE_WORLD(tw) REQUIRE_WORLD((tw).world())
