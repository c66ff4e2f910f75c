#pragma once
// The application's objects: made once at start-up, in the order they
// depend on each other (the members' order), and only read while serving.
// A setting that cannot be used ends the process with a line that names it.
#include <utility>  // before Asio (Boost 1.74)

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <memory>
#include <optional>

#include "billing/stripe_client.hpp"
#include "crypto/client_shares.hpp"
#include "crypto/derivation_slots.hpp"
#include "html/parse_cache.hpp"
#include "log/counted_lines.hpp"
#include "mail/sender.hpp"
#include "metrics/registry.hpp"
#include "offload/workers.hpp"
#include "ops/readiness.hpp"
#include "outbox/mail_delivery.hpp"
#include "outbox/mail_metrics.hpp"
#include "outbox/mail_seal.hpp"
#include "outbox/mail_settings.hpp"
#include "pg/async_pools.hpp"
#include "session/store.hpp"
#include "store/mail_outbox.hpp"
#include "web/account/security_metrics.hpp"
#include "web/account/security_notices.hpp"
#include "web/limits/throttle_housekeeping.hpp"
#include "web/limits/throttle_metrics.hpp"
#include "web/limits/throttling.hpp"
#include "web/password/breach_metrics.hpp"
#include "web/password/breach_screen.hpp"
#include "web/routes.hpp"
#include "web/settings.hpp"
#include "web/subscription/billing_metrics.hpp"
#include "web/two_factor/secrets.hpp"

namespace web {

class Site {
 public:
  explicit Site(const Settings& settings);
  Site(const Site&) = delete;
  Site& operator=(const Site&) = delete;

  // What each feature's handlers use, for the route table.
  Features features() const;
  const Throttling& throttling() const { return throttling_; }
  metrics::Registry& registry() { return registry_; }
  ops::Readiness& readiness() { return readiness_; }
  offload::Workers& workers() { return workers_; }
  html::ParseCache& pages() { return pages_; }

 private:
  // Every metric is recorded whether or not METRICS_ADDR is set; only the
  // listener that serves them depends on it.
  metrics::Registry registry_;
  std::unique_ptr<BillingMetrics> billing_metrics_;
  const stripe::Client stripe_;
  session::Store cookies_;
  crypto::DerivationSlots& hashing_;
  std::unique_ptr<pg::AsyncPools> db_;
  // Reset links are mailed only when a mail server is set; their mail waits
  // in the database until the delivery sends it.
  std::optional<outbox::MailSettings> mail_settings_;
  std::optional<mail::Sender> mail_sender_;
  const outbox::MailSeal mail_seal_;
  const store::MailOutbox mail_outbox_;
  std::unique_ptr<outbox::MailMetrics> mail_metrics_;
  std::unique_ptr<outbox::MailDelivery> mail_delivery_;
  offload::Workers workers_;
  // Sign-in throttling: the proxies whose X-Forwarded-For names the client,
  // and the counts every instance shares through the database.
  std::unique_ptr<ThrottleMetrics> throttle_metrics_;
  crypto::ClientShares hashing_shares_;
  logging::CountedLines refusals_;
  std::atomic<bool> wrote_throttle_rows_{false};
  const Throttling throttling_;
  std::atomic<bool> began_sessions_{false};
  std::atomic<bool> issued_challenges_{false};
  // Security events and their notices, mailed like reset links.
  std::unique_ptr<SecurityMetrics> security_metrics_;
  const SecurityNotices security_;
  ThrottleHousekeeping housekeeping_;
  // Breach checks of passwords run on workers of their own, so an API that
  // hangs holds none of Stripe's; their failures are logged among the
  // refusals' lines. No check while PASSWORD_BREACH_URL is off.
  std::unique_ptr<BreachMetrics> breach_metrics_;
  const std::unique_ptr<const breach::RangeCheck> range_check_;
  offload::Workers breach_workers_;
  const BreachScreen breach_;
  const std::optional<TwoFactorKeys> two_factor_keys_;
  // The site passkeys are bound to; none while they are not offered.
  const std::optional<webauthn::RelyingParty> relying_party_;
  html::ParseCache pages_;
  const store::Usermodel users_;
  const store::SubscriptionModel subscriptions_;
  const billing::Operations billing_;  // registration, deletion, checkouts: database and Stripe together
  const Visitors visitors_;
  const SecondFactor second_factor_;
  const AddressLinks address_links_;
  const AccountPage account_page_;
  const SignInNeeds signin_;
  const AccountNeeds account_;
  const PasswordNeeds password_;
  const EmailNeeds email_;
  const TwoFactorNeeds two_factor_;
  const SubscriptionNeeds subscription_;
  const BillingMailing billing_mailing_;
  const WebhookNeeds webhook_;
  const PasskeyNeeds passkeys_;
  // The readiness probe's checks run on a thread of its own, with a context
  // (and so a connection) of its own, run only while a check is under way.
  boost::asio::io_context probe_context_{1};
  ops::Readiness readiness_;
};

}  // namespace web
