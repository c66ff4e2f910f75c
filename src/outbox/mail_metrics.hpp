#pragma once
// Queued mail as operators see it: mail_outbox_pending and
// mail_outbox_oldest_seconds, what waits in the shared outbox (read by the
// sender whenever it finds nothing due), and mail_sent_total{outcome}, this
// instance's attempts: sent, retry (failed for now) or given_up.
#include <memory>

#include "error/error.hpp"
#include "metrics/registry.hpp"
#include "store/mail_outbox.hpp"

namespace outbox {

enum class MailOutcome { kSent, kRetry, kGivenUp };

class MailMetrics {
 public:
  static err::Result<std::unique_ptr<MailMetrics>> Make(metrics::Registry& registry);
  MailMetrics(const MailMetrics&) = delete;
  MailMetrics& operator=(const MailMetrics&) = delete;

  void Attempted(MailOutcome outcome) const;
  void Waiting(const store::OutboxFigures& figures) const;

 private:
  MailMetrics() = default;
  metrics::Counter* sent_ = nullptr;
  metrics::Counter* retry_ = nullptr;
  metrics::Counter* given_up_ = nullptr;
  metrics::Gauge* pending_ = nullptr;
  metrics::Gauge* oldest_ = nullptr;
};

}  // namespace outbox
