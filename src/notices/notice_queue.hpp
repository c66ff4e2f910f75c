#pragma once
// Records a security event and queues its notice when the cap allows: what
// the site does beside a change of an account, and what the operator's
// command does beside its actions. The sender of whichever instance runs
// next delivers the notice. Failures are logged (by the stores, or here)
// and returned.
#include <cstdint>
#include <optional>
#include <string_view>

#include "error/error.hpp"
#include "outbox/mail_seal.hpp"
#include "outbox/mail_settings.hpp"
#include "store/awaitable.hpp"
#include "store/mail_outbox.hpp"
#include "store/security_events.hpp"

namespace notices {

struct NoticeMail {
  const std::optional<outbox::MailSettings>& settings;  // nullopt: events are stored, nothing is mailed
  const outbox::MailSeal& seal;
  store::MailOutbox outbox;
};

// Writes the notice of a recorded event, seals it and queues it; true when
// a mail was queued.
store::Awaitable<bool> QueueNotice(const NoticeMail& mail, store::SecurityEventKind kind,
                                   const store::RecordedEvent& recorded, const store::EventOrigin& origin);

// Records the event (mailed when settings are given) and queues its notice;
// the recorded event, whether or not a mail went with it.
store::Awaitable<err::Result<store::RecordedEvent>> RecordAndNotify(
    const NoticeMail& mail, const store::SecurityEvents& events, std::int32_t account,
    store::SecurityEventKind kind, const store::EventOrigin& origin, std::string_view detail);

}  // namespace notices
