#pragma once
// The Stripe client's rows of a program's settings table, so the server and
// the operator's tools read them alike.
#include <chrono>
#include <string>
#include <string_view>

#include "billing/stripe_client.hpp"
#include "error/error.hpp"
#include "flags/settings_table.hpp"

namespace billing {

// Seconds of one exchange with Stripe, 1 to 3600.
err::Result<std::chrono::seconds> ParseStripeTimeout(std::string_view text);

// STRIPE_SECRET_KEY, STRIPE_API_BASE and STRIPE_TIMEOUT, read into the
// program's settings.
// field: the settings' part for them, as field(target).
template <class Target, class Field>
flags::SettingsTable<Target> StripeRows(Field field) {
  return {
      {"STRIPE_SECRET_KEY", "", "Stripe's secret API key (sk_live_... or sk_test_...)",
       [field](std::string_view text, Target& into) -> err::Result<void> {
         field(into).secret_key = std::string(text);
         return err::Ok();
       }},
      {"STRIPE_API_BASE", "https://api.stripe.com", "where Stripe's API is reached (a fake one, for tests)",
       [field](std::string_view text, Target& into) -> err::Result<void> {
         field(into).api_base = std::string(text);
         return err::Ok();
       }},
      {"STRIPE_TIMEOUT", "30", "seconds one exchange with Stripe may take, 1 to 3600",
       [field](std::string_view text, Target& into) -> err::Result<void> {
         auto seconds = ParseStripeTimeout(text);
         if (!seconds) return err::Fail(seconds.error());
         field(into).timeout = *seconds;
         return err::Ok();
       }},
  };
}

}  // namespace billing
