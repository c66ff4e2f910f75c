#pragma once
// Mail sent in the background: a bounded queue in front of one thread that
// hands the messages to a Sender one after another, in the order posted. A
// request that posts a message never waits for the mail server, so a slow or
// silent server costs the visitor nothing, and how long a request took says
// nothing about whether it sent mail.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "error/error.hpp"
#include "mail/message.hpp"
#include "mail/sender.hpp"

namespace mail {

// Posted messages are waiting to the queue's bound; nothing was queued.
inline const err::Error ErrOutboxFull{err::Code::kResourceExhausted, "mail: outbox full"};

class Outbox {
 public:
  // Called on the outbox's thread with the outcome of one message.
  using Done = std::function<void(const err::Result<void>&)>;

  Outbox(const Sender& sender, std::size_t capacity);
  // The message being sent finishes; those still waiting are dropped
  // (their done is not called).
  ~Outbox();
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;

  // Queues the message; ErrOutboxFull at once when capacity messages wait.
  err::Result<void> Post(Message message, Done done);

 private:
  struct Item {
    Message message;
    Done done;
  };
  void Run();

  const Sender& sender_;
  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<Item> queue_;
  bool stopping_ = false;
  std::thread thread_;  // last: starts once everything above is ready
};

}  // namespace mail
