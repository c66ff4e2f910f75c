#include "mail/outbox.hpp"

namespace mail {

Outbox::Outbox(const Sender& sender, std::size_t capacity)
    : sender_(sender), capacity_(capacity), thread_([this] { Run(); }) {}

Outbox::~Outbox() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  posted_.notify_one();
  thread_.join();
}

err::Result<void> Outbox::Post(Message message, Done done) {
  {
    std::lock_guard lock(mutex_);
    if (queue_.size() >= capacity_) return err::Fail(ErrOutboxFull);
    queue_.push_back({std::move(message), std::move(done)});
  }
  posted_.notify_one();
  return err::Ok();
}

void Outbox::Run() {
  for (;;) {
    Item item;
    {
      std::unique_lock lock(mutex_);
      posted_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      item = std::move(queue_.front());
      queue_.pop_front();
    }
    const err::Result<void> sent = sender_.Send(item.message);
    if (item.done) item.done(sent);
  }
}

}  // namespace mail
