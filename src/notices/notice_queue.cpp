/*
 * Stores a security event and then, if its outcome asks for it, builds the notice, seals the body
 * and puts the mail in the outbox. The event is recorded first because the notice is written from
 * what the store hands back. Both functions are coroutines that take references, so the arguments
 * must stay alive until the awaited task ends.
 */
#include "notices/notice_queue.hpp"

#include "log/log.hpp"
#include "notices/security_notice.hpp"

namespace notices {

store::Awaitable<bool> QueueNotice(const NoticeMail& mail, store::SecurityEventKind kind,
                                   const store::RecordedEvent& recorded, const store::EventOrigin& origin) {
  if (!mail.settings || recorded.notice != store::NoticeOutcome::kQueue) co_return false;
  const mail::Message notice = SecurityNotice(mail.settings->from, mail.settings->site_url,
                                              {.kind = kind, .recorded = recorded, .origin = origin});
  // Only the body is sealed, bound to the recipient passed with it; address and subject go to the
  // outbox as they are.
  auto sealed = mail.seal.Seal(notice.to, notice.body);
  if (!sealed) {
    logging::Print(sealed.error().text());
    co_return false;
  }
  auto queued = co_await mail.outbox.Queue(notice.to, notice.subject, *sealed);
  co_return queued.has_value();  // a failure is logged by the store
}

store::Awaitable<err::Result<store::RecordedEvent>> RecordAndNotify(
    const NoticeMail& mail, const store::SecurityEvents& events, std::int32_t account,
    store::SecurityEventKind kind, const store::EventOrigin& origin, std::string_view detail) {
  // The last argument tells the store whether mailing is set up at all.
  auto recorded = co_await events.Record(account, kind, origin, detail, mail.settings.has_value());
  if (!recorded) co_return err::Fail(recorded.error());
  // The event is already stored here, so a notice that could not be queued does not turn the
  // result into a failure.
  const bool queued = co_await QueueNotice(mail, kind, *recorded, origin);
  (void)queued;
  co_return *std::move(recorded);
}

}  // namespace notices
