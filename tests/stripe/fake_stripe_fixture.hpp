#pragma once
// Runs the fake Stripe in-process on a free loopback port and points the
// Stripe client at it; helpers talk to the fake's /_test/ controls over HTTP.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "billing/stripe_client.hpp"
#include "fake_stripe.hpp"
#include "httpclient/client.hpp"

inline constexpr const char* kTestKey = "sk_test_51FakeSecretKeyForTests";

class FakeStripeTest : public ::testing::Test {
 public:
  // A Stripe client with the test key against base.
  static std::unique_ptr<stripe::Client> Client(std::string base, std::string key = kTestKey) {
    return std::make_unique<stripe::Client>(stripe::ClientOptions{.secret_key = key, .api_base = base});
  }

 protected:
  void SetUp() override {
    auto port = fake_.Start();
    ASSERT_TRUE(port.has_value()) << port.error();
    base_ = "http://" + fake_.Address();
    client_ = Client(base_);
  }

  // Calls a control of the fake; fails the test unless it answers 200.
  nlohmann::json Control(const std::string& method, const std::string& path,
                         const nlohmann::json& body = nullptr) {
    httpclient::Request request{
        method, base_ + path, {{"Content-Type", "application/json"}}, body.is_null() ? "" : body.dump()};
    auto response = http_.Do(request);
    EXPECT_TRUE(response.has_value()) << (response ? "" : response.error().text());
    if (!response) return nullptr;
    EXPECT_EQ(response->status, 200) << response->body;
    return nlohmann::json::parse(response->body, nullptr, false);
  }

  nlohmann::json Calls() { return Control("GET", "/_test/calls"); }

  void Fail(const nlohmann::json& failure) { Control("POST", "/_test/failures", failure); }

  fakestripe::Server fake_{fakestripe::Options{.host = "127.0.0.1", .port = 0, .key = kTestKey}};
  httpclient::Client http_;
  std::string base_;
  std::unique_ptr<stripe::Client> client_;
};
