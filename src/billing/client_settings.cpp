#include "billing/client_settings.hpp"

#include <chrono>
#include <cstdlib>
#include <string>

#include "text/number.hpp"

namespace billing {
namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

stripe::ClientOptions ClientOptionsFromEnvironment() {
  stripe::ClientOptions options{.secret_key = Env("STRIPE_SECRET_KEY")};
  if (const std::string base = Env("STRIPE_API_BASE"); !base.empty()) options.api_base = base;
  if (const auto seconds = text::ParseInt64(Env("STRIPE_TIMEOUT"));
      seconds && *seconds > 0 && *seconds <= 3600)
    options.timeout = std::chrono::seconds(*seconds);
  return options;
}

}  // namespace billing
