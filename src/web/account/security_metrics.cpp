/*
 * Registers two counter families and looks up the counter of each label once, in Make, so that
 * Recorded only indexes an array and increments. Make returns an error if either family cannot be
 * registered, so a caller never holds a half-filled object.
 */
#include "web/account/security_metrics.hpp"

namespace web {

err::Result<std::unique_ptr<SecurityMetrics>> SecurityMetrics::Make(metrics::Registry& registry) {
  auto events = registry.AddCounter("security_events_total", "Security events recorded, by kind.", {"kind"});
  if (!events) return err::Fail(events.error());
  auto notices = registry.AddCounter("security_notices_total",
                                     "Notices of security events: queued for the mail, or held_back by the "
                                     "cap of notices per account an hour.",
                                     {"outcome"});
  if (!notices) return err::Fail(notices.error());
  std::unique_ptr<SecurityMetrics> m(new SecurityMetrics());
  for (store::SecurityEventKind kind : store::AllKinds())
    m->events_[static_cast<std::size_t>(kind)] = &(*events)->With({store::KindName(kind)});
  m->queued_ = &(*notices)->With({"queued"});
  m->held_back_ = &(*notices)->With({"held_back"});
  return m;
}

// The kind's number is the array index. An outcome other than kQueue or kHeldBack counts the event
// but no notice.
void SecurityMetrics::Recorded(store::SecurityEventKind kind, store::NoticeOutcome notice) const {
  events_[static_cast<std::size_t>(kind)]->Inc();
  if (notice == store::NoticeOutcome::kQueue) queued_->Inc();
  if (notice == store::NoticeOutcome::kHeldBack) held_back_->Inc();
}

}  // namespace web
