#include "outbox/mail_delivery.hpp"

#include <array>
#include <string>

#include "log/log.hpp"
#include "offload/await.hpp"

namespace outbox {
namespace {

using std::chrono::seconds;

constexpr std::array<seconds, 4> kFirstDelays{seconds(60), seconds(300), seconds(900), seconds(3600)};
constexpr seconds kLaterDelay{3600};
constexpr seconds kGiveUpAfter{24 * 3600};

// Whether a failed attempt may succeed later: not when the server refused
// for good or the message could not be composed or opened.
bool ForNow(const err::Error& e) {
  return e.code() != err::Code::kPermissionDenied && e.code() != err::Code::kInvalidArgument;
}

std::string Attempts(int n) { return std::to_string(n) + (n == 1 ? " attempt" : " attempts"); }

}  // namespace

std::optional<seconds> RetryDelay(int attempts, seconds age) {
  const seconds delay =
      attempts >= 1 && attempts <= int(kFirstDelays.size()) ? kFirstDelays[attempts - 1] : kLaterDelay;
  if (age + delay > kGiveUpAfter) return std::nullopt;
  return delay;
}

MailDelivery::MailDelivery(const store::MailOutbox& outbox, const mail::Sender& sender, mail::Mailbox from,
                           const MailSeal& seal, const MailMetrics& metrics, seconds lease)
    : outbox_(outbox),
      sender_(sender),
      from_(std::move(from)),
      seal_(seal),
      metrics_(metrics),
      lease_(lease),
      thread_([this](std::stop_token stop) { Run(std::move(stop)); }) {}

MailDelivery::~MailDelivery() {
  thread_.request_stop();
  wake_.notify_all();
}

void MailDelivery::Wake() {
  {
    std::lock_guard lock(mutex_);
    woken_ = true;
  }
  wake_.notify_all();
}

void MailDelivery::Run(std::stop_token stop) {
  // The context keeps its own database connection between rows.
  boost::asio::io_context context(1);
  while (!stop.stop_requested()) {
    auto claimed = offload::Await(context, outbox_.Claim(lease_));  // failures logged by the store
    if (claimed && *claimed) {
      Deliver(context, **claimed);
      continue;
    }
    if (claimed)
      if (auto figures = offload::Await(context, outbox_.Figures())) metrics_.Waiting(*figures);
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, stop, kPollEvery, [this] { return woken_; });
    woken_ = false;
  }
}

void MailDelivery::Deliver(boost::asio::io_context& context, const store::OutboxMail& m) {
  const std::string name = "mail " + std::to_string(m.id);
  err::Result<void> sent = [&]() -> err::Result<void> {
    auto body = seal_.Open(m.recipient, m.body);
    if (!body) return err::Fail(body.error());
    return sender_.Send({.from = from_, .to = m.recipient, .subject = m.subject, .body = *body});
  }();
  // The store logs its own failures; a row left as it is comes round again when its lease ends.
  if (sent) {
    (void)offload::Await(context, outbox_.Sent(m.id));
    metrics_.Attempted(MailOutcome::kSent);
    logging::Print(name + " sent after " + Attempts(m.attempts));
    return;
  }
  const auto delay = ForNow(sent.error()) ? RetryDelay(m.attempts, seconds(m.age_seconds)) : std::nullopt;
  if (!delay) {
    (void)offload::Await(context, outbox_.GiveUp(m.id));
    metrics_.Attempted(MailOutcome::kGivenUp);
    logging::Print(name + " given up after " + Attempts(m.attempts) + ": " + sent.error().text());
    return;
  }
  (void)offload::Await(context, outbox_.Retry(m.id, *delay, sent.error().text()));
  metrics_.Attempted(MailOutcome::kRetry);
  logging::Print(name + " not sent (" + Attempts(m.attempts) + "), trying again in " +
                 std::to_string(delay->count()) + " s: " + sent.error().text());
}

}  // namespace outbox
