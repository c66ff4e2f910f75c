#pragma once
// The account's security events, recorded beside the changes that cause
// them, and their notices mailed through the outbox (see
// store/security_events.hpp for the cap). Recording never fails the request
// that caused it: a failure is logged, and the request goes on.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/request.hpp"
#include "outbox/mail_delivery.hpp"
#include "outbox/mail_seal.hpp"
#include "outbox/mail_settings.hpp"
#include "store/awaitable.hpp"
#include "store/mail_outbox.hpp"
#include "store/security_events.hpp"
#include "web/account/security_metrics.hpp"
#include "web/limits/throttling.hpp"

namespace web {

struct SecurityNotices {
  store::SecurityEvents events;
  store::MailOutbox outbox;
  // Without SMTP_URL (no settings, no delivery) events are stored and
  // listed, and nothing is mailed.
  const std::optional<outbox::MailSettings>& mail_settings;
  const outbox::MailSeal& mail_seal;
  outbox::MailDelivery* mail_delivery = nullptr;  // Wake is safe from any thread
  const SecurityMetrics& metrics;
  // Who the client is, as the sign-in limits see it; an event written sets
  // wrote_rows, so that the housekeeping deletes the old ones.
  const Throttling& throttling;
};

// Records the request's event and queues its notice when the cap allows.
// The event's origin: the client as the sign-in limits key it, and the
// browser its User-Agent names, in a few words. detail: a line that tells
// more (a passkey's name), shown and mailed as it is.
store::Awaitable<void> NoteSecurityEvent(const SecurityNotices& security, const http::Request& r,
                                         std::int32_t account, store::SecurityEventKind kind,
                                         std::string detail = "");

// After a failed login of username: a burst of them is one event.
store::Awaitable<void> NoteFailedSignIn(const SecurityNotices& security, const http::Request& r,
                                        std::string_view username);

}  // namespace web
