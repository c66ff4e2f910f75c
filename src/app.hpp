#pragma once
// The objects created once at start-up and only read afterwards.
#include <string>

struct App {
  std::string billing_return_url;
  std::string webhook_secret;
};
