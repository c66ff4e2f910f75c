#include "web/site.hpp"

#include <algorithm>
#include <chrono>

#include <boost/asio/this_coro.hpp>

#include "host/processors.hpp"
#include "http/ip_address.hpp"
#include "metrics/process.hpp"
#include "offload/await.hpp"
#include "ops/metrics.hpp"
#include "store/database_settings.hpp"
#include "web/or_exit.hpp"
#include "web/passkeys/relying_party.hpp"

namespace web {

namespace {

// Database connections of the whole process, shared out among the I/O
// threads (each drives its own); more only queue in the server.
constexpr int kDatabaseConnections = 16;

// Statements under way at once on one connection straight to PostgreSQL:
// about what an I/O thread has in flight under load (wrk -c64 on two
// threads), so one backend per thread reads them in batches. 4 and 8 were
// slower; 64 no faster. Behind a pooler the depth is 1.
constexpr int kPipelineDepth = 32;

// How long a request waits for a free connection. Waiting holds no thread,
// so a stall of the database that passes (a lock, a checkpoint) delays its
// requests instead of failing them, which would sign their visitors out.
constexpr std::chrono::seconds kConnectionWait{30};

// Workers for Stripe's calls and the few handlers that block (the readiness
// probe); password derivations get threads of their own on top.
constexpr unsigned kWorkers = 16;

// Workers for breach checks: each holds one 2 s at most, so 8 take 4 a
// second while the API hangs; beyond that a check's wait for a worker
// spends its 2 s and it fails at once, like one that found the API down.
constexpr unsigned kBreachWorkers = 8;

// How long the readiness probe waits for the database to answer.
constexpr std::chrono::seconds kReadinessLimit{2};

stripe::Client StripeClient(const Settings& settings, const BillingMetrics& metrics) {
  stripe::ClientOptions options = settings.stripe;
  options.observer = [&metrics](const stripe::CallReport& call) { metrics.StripeCall(call); };
  return stripe::Client(std::move(options));
}

// Production means TLS at the proxy: cookies go over HTTPS only.
session::Store SessionStore(const Settings& settings) {
  session::Store store(settings.session_key);
  store.SetMaxAge(0);
  store.SetSecure(settings.production);
  return store;
}

// Derivations that may wait for a hashing slot; beyond them a login or a
// registration is answered 503 at once.
crypto::DerivationSlots& HashingSlots(const Settings& settings) {
  crypto::DerivationSlots& hashing = crypto::SharedDerivationSlots();
  if (settings.hash_queue) hashing.SetMaxWaiting(*settings.hash_queue);
  return hashing;
}

// The pools (start-up never connects), with the metrics of the pools, of
// hashing and of the process.
// run_blocking: where cancel requests for statements whose client left go.
std::unique_ptr<pg::AsyncPools> OpenDatabase(const Settings& settings, metrics::Registry& registry,
                                             const crypto::DerivationSlots& hashing,
                                             pg::RunBlocking run_blocking) {
  const unsigned io_threads = host::LogicalProcessors();
  const bool named = settings.database.named_statements;
  const pg::AsyncPool::Options options{.max_connections = std::max(1, kDatabaseConnections / int(io_threads)),
                                       .pipeline_depth = named ? kPipelineDepth : 1,
                                       .wait_limit = kConnectionWait,
                                       .named_statements = named,
                                       .run_blocking = std::move(run_blocking),
                                       .on_names_refused = store::NamesRefusedWarning()};
  auto db = OrExit(pg::AsyncPools::Open(settings.database.dsn, options));
  OrExit(ops::AddPoolMetrics(registry, *db));
  OrExit(ops::AddHashingMetrics(registry, hashing));
  OrExit(metrics::AddProcessMetrics(registry));
  return db;
}

// The lease on a mail being sent outlasts the longest attempt: the
// connection, the conversation and the wait for the server's last reply.
std::chrono::seconds MailLease(const mail::SenderOptions& server) {
  return std::chrono::ceil<std::chrono::seconds>(server.connect_timeout + server.total_timeout) +
         server.final_reply_timeout + std::chrono::seconds(60);
}

std::optional<mail::Sender> MailSender(const std::optional<outbox::MailSettings>& settings) {
  if (!settings) return std::nullopt;
  auto sender = mail::Sender::Make(settings->server);
  if (!sender) logging::Fatal("SMTP_URL: " + sender.error().text());
  return std::move(*sender);
}

// The keys of two-factor sign-in; none when the setting is empty (its row
// has checked it).
std::optional<TwoFactorKeys> TwoFactorKeysOf(const Settings& settings) {
  if (settings.two_factor_key.empty()) return std::nullopt;
  return OrExit(TwoFactorKeys::FromHex(settings.two_factor_key));
}

// The relying party of passkeys: SITE_URL's, unless PASSKEYS is off or its
// host is an address no browser takes.
std::optional<webauthn::RelyingParty> PasskeySiteOf(const Settings& settings) {
  if (!settings.passkeys || settings.site_url.empty()) return std::nullopt;
  auto rp = RelyingPartyOf(settings.site_url);
  if (!rp)
    logging::Print(
        "PASSKEYS: SITE_URL's host is an IP address, which browsers refuse for passkeys: none offered");
  return rp;
}

// The range API's client; none while PASSWORD_BREACH_URL is off.
std::unique_ptr<const breach::RangeCheck> RangeCheckOf(const Settings& settings) {
  if (settings.breach_url.empty()) return nullptr;
  return std::make_unique<const breach::RangeCheck>(settings.breach_url);
}

// The readiness probe's statement, on the probe's own connection.
store::Awaitable<err::Result<void>> SelectOne(const pg::AsyncPools& pools) {
  std::int32_t one = 0;
  pg::AsyncPool& db = pools.For(co_await boost::asio::this_coro::executor);
  auto answered = co_await db.QueryRow("SELECT 1", pg::Params(), one);
  co_return answered;
}

}  // namespace

Site::Site(const Settings& settings)
    : billing_metrics_(OrExit(BillingMetrics::Make(registry_, HandledWebhookTypes()))),
      stripe_(StripeClient(settings, *billing_metrics_)),
      cookies_(SessionStore(settings)),
      hashing_(HashingSlots(settings)),
      // Called only once serving has begun, when the workers exist.
      db_(OpenDatabase(settings, registry_, hashing_,
                       [this](std::function<void()> call) { workers_.Post(std::move(call)); })),
      mail_settings_(settings.mail),
      mail_sender_(MailSender(mail_settings_)),
      mail_seal_(settings.session_key),
      mail_outbox_{.pools = db_.get()},
      mail_metrics_(OrExit(outbox::MailMetrics::Make(registry_))),
      mail_delivery_(mail_sender_ ? std::make_unique<outbox::MailDelivery>(
                                        mail_outbox_, *mail_sender_, mail_settings_->from, mail_seal_,
                                        *mail_metrics_, MailLease(mail_settings_->server))
                                  : nullptr),
      // Threads that hashing holds (running or queued) come on top of the
      // usual workers, so a full queue leaves those to Stripe's calls.
      workers_(kWorkers + hashing_.capacity() + hashing_.max_waiting()),
      throttle_metrics_(OrExit(ThrottleMetrics::Make(registry_))),
      throttling_{
          .trusted_proxies = settings.trusted_proxies,
          .counts = {.pools = db_.get()},
          .hashing_shares = hashing_shares_,
          .refusals = refusals_,
          .metrics = *throttle_metrics_,
          .cookie_key = settings.session_key,
          .wrote_rows = wrote_throttle_rows_,
      },
      security_metrics_(OrExit(SecurityMetrics::Make(registry_))),
      security_{.events = {.pools = db_.get()},
                .outbox = mail_outbox_,
                .mail_settings = mail_settings_,
                .mail_seal = mail_seal_,
                .mail_delivery = mail_delivery_.get(),
                .metrics = *security_metrics_,
                .throttling = throttling_},
      housekeeping_(throttling_, security_.events, {.pools = db_.get()}, began_sessions_,
                    {.pools = db_.get()}, issued_challenges_),
      breach_metrics_(OrExit(BreachMetrics::Make(registry_))),
      range_check_(RangeCheckOf(settings)),
      breach_workers_(kBreachWorkers),
      breach_{.check = range_check_.get(),
              .fail_closed = settings.breach_fail_closed,
              .workers = breach_workers_,
              .metrics = *breach_metrics_,
              .failures = refusals_},
      two_factor_keys_(TwoFactorKeysOf(settings)),
      relying_party_(PasskeySiteOf(settings)),
      users_{.DB = db_.get(), .hashing = &workers_},
      subscriptions_{.DB = db_.get(), .PastDueGrace = settings.past_due_grace},
      billing_(users_, subscriptions_, stripe_, workers_),
      visitors_{.cookies = cookies_,
                .users = users_,
                .sessions = {.pools = db_.get()},
                .began_sessions = began_sessions_},
      second_factor_{.keys = two_factor_keys_ ? &*two_factor_keys_ : nullptr,
                     .codes = {.pools = db_.get()},
                     .throttling = throttling_,
                     .cookies = cookies_},
      address_links_{.links = {.pools = db_.get()},
                     .mail_settings = mail_settings_,
                     .mail_seal = mail_seal_,
                     .mail_delivery = mail_delivery_.get()},
      account_page_{.pages = pages_,
                    .visitors = visitors_,
                    .users = users_,
                    .second_factor = second_factor_,
                    .address_links = address_links_,
                    .subscriptions = subscriptions_,
                    .passkeys_offered = relying_party_.has_value()},
      signin_{.pages = pages_,
              .visitors = visitors_,
              .users = users_,
              .subscriptions = subscriptions_,
              .billing = billing_,
              .throttling = throttling_,
              .second_factor = second_factor_,
              .security = security_,
              .breach = breach_,
              .address_links = address_links_},
      account_{.visitors = visitors_,
               .users = users_,
               .account_page = account_page_,
               .billing = billing_,
               .security = security_,
               .data = {.users = users_,
                        .subscriptions = subscriptions_,
                        .sessions = {.pools = db_.get()},
                        .passkeys = {.pools = db_.get()},
                        .two_factor = {.pools = db_.get()},
                        .events = security_.events},
               .exports = {.pools = db_.get()}},
      password_{.pages = pages_,
                .visitors = visitors_,
                .users = users_,
                .throttling = throttling_,
                .account_page = account_page_,
                .resets = {.pools = db_.get(), .hashing = &workers_},
                .mail_settings = mail_settings_,
                .mail_seal = mail_seal_,
                .mail_delivery = mail_delivery_.get(),
                .security = security_,
                .breach = breach_},
      email_{.pages = pages_,
             .visitors = visitors_,
             .users = users_,
             .throttling = throttling_,
             .second_factor = second_factor_,
             .account_page = account_page_,
             .address_links = address_links_,
             .billing = billing_,
             .security = security_},
      two_factor_{.pages = pages_,
                  .visitors = visitors_,
                  .users = users_,
                  .throttling = throttling_,
                  .second_factor = second_factor_,
                  .account_page = account_page_,
                  .security = security_},
      subscription_{.pages = pages_,
                    .visitors = visitors_,
                    .users = users_,
                    .billing = billing_,
                    .stripe = stripe_,
                    .workers = workers_,
                    .billing_return_url = settings.billing_return_url,
                    .pricing_table = settings.pricing_table},
      billing_mailing_{.sent = {.pools = db_.get()},
                       .mail_settings = mail_settings_,
                       .mail_seal = mail_seal_,
                       .mail_delivery = mail_delivery_.get()},
      webhook_{.billing = billing_,
               .mailing = billing_mailing_,
               .metrics = *billing_metrics_,
               .webhook_secret = settings.webhook_secret},
      passkeys_{.relying_party = relying_party_,
                .visitors = visitors_,
                .users = users_,
                .passkeys = {.pools = db_.get()},
                .challenges = {.pools = db_.get()},
                .issued_challenges = issued_challenges_,
                .throttling = throttling_,
                .second_factor = second_factor_,
                .security = security_},
      readiness_([this] { return offload::Await(probe_context_, SelectOne(*db_)); }, kReadinessLimit) {}

Features Site::features() const {
  return {.visitors = visitors_,
          .signin = signin_,
          .account = account_,
          .password = password_,
          .email = email_,
          .two_factor = two_factor_,
          .subscription = subscription_,
          .webhook = webhook_,
          .passkeys = passkeys_};
}

}  // namespace web
