#pragma once
// A fresh database, the stores over it (their coroutines run to their end by
// Await, on the test's thread), the database's admin session for the tests'
// own checks (StoreDb().QueryRow),
// the fake Stripe in-process with a Stripe client pointed at it, the
// operations over both, and the process log captured.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "billing/operations.hpp"
#include "billing/stripe_client.hpp"
#include "fake_stripe.hpp"
#include "httpclient/client.hpp"
#include "offload/await.hpp"
#include "offload/workers.hpp"
#include "pg/async_pools.hpp"
#include "store/accounts.hpp"
#include "store/subscriptions.hpp"
#include "support/ports.hpp"
#include "support/testdb.hpp"

inline testdb::TestDatabase& StoreDb() {
  static testdb::TestDatabase db("store");
  return db;
}

// Redirects standard error (where the process log goes) into a file.
class StderrCapture {
 public:
  StderrCapture() {
    std::fflush(stderr);
    file_ = std::tmpfile();
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(::fileno(file_), STDERR_FILENO);
  }
  ~StderrCapture() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    std::fclose(file_);
  }
  // The messages of the log lines written so far, date and time removed.
  std::vector<std::string> Messages() const {
    std::string text;
    std::rewind(file_);
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, file_)) text.append(buf, n);
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      // "2006/01/02 15:04:05 " precedes every message.
      out.push_back(line.size() >= 20 ? line.substr(20) : line);
      start = end + 1;
    }
    return out;
  }

 private:
  std::FILE* file_;
  int saved_;
};

class StoreTest : public ::testing::Test {
 protected:
  static constexpr const char* kKey = "sk_test_models";

  void SetUp() override {
    TESTDB_REQUIRE(StoreDb());
    auto pools = pg::AsyncPools::Open(StoreDb().Dsn());
    ASSERT_TRUE(pools) << pools.error().text();
    pools_ = std::move(*pools);
    users_ = {.DB = pools_.get(), .hashing = &workers_};
    subscriptions_.DB = pools_.get();
    auto port = fake_.Start();
    ASSERT_TRUE(port) << port.error();
    base_ = "http://" + fake_.Address();
    stripe_ = std::make_unique<stripe::Client>(stripe::ClientOptions{.secret_key = kKey, .api_base = base_});
    ops_ = std::make_unique<billing::Operations>(users_, subscriptions_, *stripe_, workers_);
    log_ = std::make_unique<StderrCapture>();
  }
  void TearDown() override { log_.reset(); }

  // Runs a store's coroutine to its end.
  template <class T>
  T Await(boost::asio::awaitable<T> task) {
    return offload::Await(context_, std::move(task));
  }

  nlohmann::json Control(const std::string& method, const std::string& path,
                         const nlohmann::json& body = nullptr) {
    auto response = http_.Do(
        {method, base_ + path, {{"Content-Type", "application/json"}}, body.is_null() ? "" : body.dump()});
    EXPECT_TRUE(response) << (response ? "" : response.error().text());
    if (!response) return nullptr;
    EXPECT_EQ(response->status, 200) << response->body;
    return nlohmann::json::parse(response->body, nullptr, false);
  }
  // The Stripe API calls made so far, as "METHOD /path".
  std::vector<std::string> StripeCalls() {
    std::vector<std::string> out;
    for (const auto& call : Control("GET", "/_test/calls"))
      out.push_back(call["method"].get<std::string>() + " " + call["path"].get<std::string>());
    return out;
  }
  void FailStripe(const std::string& method, const std::string& path) {
    Control("POST", "/_test/failures",
            {{"method", method},
             {"path", path},
             {"status", 400},
             {"error", {{"type", "invalid_request_error"}, {"message", "refused by the test"}}}});
  }

  // A registered account (with its Stripe customer) with a fresh user name.
  std::int32_t NewAccount(const std::string& password = "correct horse") {
    static int counter = 0;
    const std::string username = "user" + std::to_string(++counter);
    auto id = Await(ops_->Register({.username = username,
                                    .password = password,
                                    .firstname = "Ada",
                                    .lastname = "Lovelace",
                                    .email = "ada@example.com"}));
    EXPECT_TRUE(id) << id.error().text();
    return id ? *id : 0;
  }

  // Pools whose server is not there.
  static std::unique_ptr<pg::AsyncPools> DownPools() {
    auto p = pg::AsyncPools::Open("host=127.0.0.1 port=" + std::to_string(testsupport::FreePort()) +
                                  " sslmode=disable");
    return p ? std::move(*p) : nullptr;
  }

  boost::asio::io_context context_{1};
  offload::Workers workers_{2};
  std::unique_ptr<pg::AsyncPools> pools_;
  store::Usermodel users_;
  store::SubscriptionModel subscriptions_;
  std::unique_ptr<stripe::Client> stripe_;
  std::unique_ptr<billing::Operations> ops_;
  fakestripe::Server fake_{fakestripe::Options{.host = "127.0.0.1", .port = 0, .key = kKey}};
  httpclient::Client http_;
  std::string base_;
  std::unique_ptr<StderrCapture> log_;
};
