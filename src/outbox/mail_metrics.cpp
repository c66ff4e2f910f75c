#include "outbox/mail_metrics.hpp"

namespace outbox {

err::Result<std::unique_ptr<MailMetrics>> MailMetrics::Make(metrics::Registry& registry) {
  auto attempts = registry.AddCounter("mail_sent_total",
                                      "Attempts to hand queued mail to the mail server, by outcome: sent, "
                                      "retry (failed for now) or given_up.",
                                      {"outcome"});
  if (!attempts) return err::Fail(attempts.error());
  auto pending = registry.AddGauge("mail_outbox_pending", "Mail waiting in the outbox, for every instance.");
  if (!pending) return err::Fail(pending.error());
  auto oldest = registry.AddGauge("mail_outbox_oldest_seconds",
                                  "How long the oldest mail in the outbox has waited (0 when none waits).");
  if (!oldest) return err::Fail(oldest.error());
  std::unique_ptr<MailMetrics> m(new MailMetrics());
  m->sent_ = &(*attempts)->With({"sent"});
  m->retry_ = &(*attempts)->With({"retry"});
  m->given_up_ = &(*attempts)->With({"given_up"});
  m->pending_ = &(*pending)->With({});
  m->oldest_ = &(*oldest)->With({});
  return m;
}

void MailMetrics::Attempted(MailOutcome outcome) const {
  switch (outcome) {
    case MailOutcome::kSent:
      return sent_->Inc();
    case MailOutcome::kRetry:
      return retry_->Inc();
    case MailOutcome::kGivenUp:
      return given_up_->Inc();
  }
}

void MailMetrics::Waiting(const store::OutboxFigures& figures) const {
  pending_->Set(double(figures.pending));
  oldest_->Set(double(figures.oldest_seconds));
}

}  // namespace outbox
