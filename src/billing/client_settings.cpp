/*
 * Turns the timeout setting's text into seconds, passing on the error for anything outside 1 to
 * 3600.
 */
#include "billing/client_settings.hpp"

namespace billing {

err::Result<std::chrono::seconds> ParseStripeTimeout(std::string_view text) {
  auto seconds = flags::WholeNumber(text, 1, 3600);
  if (!seconds) return err::Fail(seconds.error());
  return std::chrono::seconds(*seconds);
}

}  // namespace billing
