/*
 * Builds the Stripe client's options from environment variables, replacing the default base or
 * timeout only when a usable value is given.
 */
#include "billing/client_settings.hpp"

#include <chrono>
#include <string>

#include "flags/environment.hpp"
#include "text/number.hpp"

namespace billing {
stripe::ClientOptions ClientOptionsFromEnvironment() {
  stripe::ClientOptions options{.secret_key = flags::Env("STRIPE_SECRET_KEY")};
  if (const std::string base = flags::Env("STRIPE_API_BASE"); !base.empty()) options.api_base = base;
  // 0, 3601 or unparsable text leaves the 30-second default.
  if (const auto seconds = text::ParseInt64(flags::Env("STRIPE_TIMEOUT"));
      seconds && *seconds > 0 && *seconds <= 3600)
    options.timeout = std::chrono::seconds(*seconds);
  return options;
}

}  // namespace billing
