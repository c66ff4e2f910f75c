#include "web/account/security_notices.hpp"

#include <utility>

#include "log/log.hpp"
#include "notices/notice_queue.hpp"
#include "text/browser.hpp"

namespace web {

namespace {

bool MailOn(const SecurityNotices& security) { return security.mail_settings && security.mail_delivery; }

// Writes the notice, seals it and queues it, and wakes this instance's sender.
store::Awaitable<void> Queue(const SecurityNotices& security, store::SecurityEventKind kind,
                             const store::RecordedEvent& recorded, const store::EventOrigin& origin) {
  const notices::NoticeMail mail{
      .settings = security.mail_settings, .seal = security.mail_seal, .outbox = security.outbox};
  const bool queued = co_await notices::QueueNotice(mail, kind, recorded, origin);
  if (queued) security.mail_delivery->Wake();
}

store::Awaitable<void> Noted(const SecurityNotices& security, store::SecurityEventKind kind,
                             const store::RecordedEvent& recorded, const store::EventOrigin& origin) {
  security.metrics.Recorded(kind, recorded.notice);
  if (recorded.notice == store::NoticeOutcome::kQueue) co_await Queue(security, kind, recorded, origin);
}

store::EventOrigin OriginOf(const SecurityNotices& security, const http::Request& r) {
  return {.address = ClientOf(security.throttling, r),
          .browser = text::DescribeBrowser(r.headers.Get("User-Agent"))};
}

}  // namespace

store::Awaitable<void> NoteSecurityEvent(const SecurityNotices& security, const http::Request& r,
                                         std::int32_t account, store::SecurityEventKind kind,
                                         std::string detail) {
  security.throttling.wrote_rows = true;
  const store::EventOrigin origin = OriginOf(security, r);
  // A changed address is told to the old one by the e-mail feature's own
  // notice, which names the new address: one mail, to the address that
  // may not have asked for it.
  const bool mailed = MailOn(security) && kind != store::SecurityEventKind::kEmailChanged;
  auto recorded = co_await security.events.Record(account, kind, origin, detail, mailed);
  if (!recorded) co_return;  // logged by the store
  co_await Noted(security, kind, *recorded, origin);
}

store::Awaitable<void> NoteFailedSignIn(const SecurityNotices& security, const http::Request& r,
                                        std::string_view username) {
  const store::EventOrigin origin = OriginOf(security, r);
  auto recorded = co_await security.events.RecordFailedSignIns(username, origin, MailOn(security));
  if (!recorded || !*recorded) co_return;  // logged by the store, or nothing to note
  co_await Noted(security, store::SecurityEventKind::kFailedSignIns, **recorded, origin);
}

}  // namespace web
