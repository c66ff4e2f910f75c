#pragma once
// Sends the mail the outbox holds, on a thread of its own and never in a
// request's path. Every instance runs one; they share the table, and a row is
// claimed by one sender at a time.
//
// A failure for now (the server unreachable, silent, or answering 4xx) is
// tried again after 1, 5, 15 and 60 minutes, then hourly, for up to a day; a
// refusal for good (5xx), a body that does not open, or a day without
// success gives the mail up, which withdraws its link. Each outcome is one
// log line, which names the row, never its body. The sender wakes at once
// for mail this instance queued (Wake), and looks for due rows every second.
// Stopping finishes the message being sent; the rest waits in the table for
// the next start.
#include <utility>  // before Asio (Boost 1.74)

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "mail/sender.hpp"
#include "outbox/mail_metrics.hpp"
#include "outbox/mail_seal.hpp"
#include "store/mail_outbox.hpp"

namespace outbox {

// The wait before the next attempt of a mail that failed for now, after
// attempts attempts and age since it was queued; nullopt to give it up.
std::optional<std::chrono::seconds> RetryDelay(int attempts, std::chrono::seconds age);

class MailDelivery {
 public:
  static constexpr std::chrono::seconds kPollEvery{1};

  // Starts the thread. The lease on a claimed row outlasts the longest
  // attempt the sender's time limits allow.
  MailDelivery(const store::MailOutbox& outbox, const mail::Sender& sender, mail::Mailbox from,
               const MailSeal& seal, const MailMetrics& metrics, std::chrono::seconds lease);
  // Stops the thread, after the message being sent.
  ~MailDelivery();
  MailDelivery(const MailDelivery&) = delete;
  MailDelivery& operator=(const MailDelivery&) = delete;

  // Mail was queued: look now. Safe from any thread.
  void Wake();

 private:
  void Run(std::stop_token stop);
  // Sends the claimed row and records the outcome.
  void Deliver(boost::asio::io_context& context, const store::OutboxMail& mail);

  const store::MailOutbox& outbox_;
  const mail::Sender& sender_;
  const mail::Mailbox from_;
  const MailSeal& seal_;
  const MailMetrics& metrics_;
  const std::chrono::seconds lease_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  bool woken_ = false;
  std::jthread thread_;  // last: started once the rest is made
};

}  // namespace outbox
