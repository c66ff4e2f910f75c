#pragma once
// An io_context executor that carries the cancel::Signal of the work it
// runs, so that code deep inside that work (a database statement) can find
// it without every caller on the way handing it down:
//
//   cancel::Work work(context);
//   asio::co_spawn(cancel::Executor(work), Serve(...), asio::detached);
//   ...
//   cancel::Signal* gone = co_await cancel::CurrentSignal();  // null elsewhere
//
// It runs everything exactly as the io_context's own executor does. The Work
// must outlive every coroutine spawned on the executor; copies of the
// executor may outlive it (Asio keeps one past a coroutine's end) and then
// never touch its signal.
#include <utility>  // before Asio (Boost 1.74)

#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <cstdint>
#include <typeinfo>

#include "cancel/signal.hpp"

namespace cancel {

// The context a piece of work runs on and its signal.
struct Work {
  explicit Work(boost::asio::io_context& c) : context(c) {}
  boost::asio::io_context& context;
  Signal signal;
};

class Executor {
 public:
  explicit Executor(Work& work) noexcept : Executor(&work.context, &work.signal, 0) {}
  Executor(const Executor& other) noexcept
      : context_and_bits_(other.context_and_bits_), signal_(other.signal_) {
    Started();
  }
  Executor& operator=(const Executor& other) noexcept {
    Executor copy(other);
    std::swap(context_and_bits_, copy.context_and_bits_);
    std::swap(signal_, copy.signal_);
    return *this;
  }
  ~Executor() { Finished(); }

  Signal& signal() const noexcept { return *signal_; }

  template <class F>
  void execute(F&& f) const {
    namespace exe = boost::asio::execution;
    const auto plain = context().get_executor();
    const bool never = bits() & kNever, continuation = bits() & kContinuation;
    if (never && continuation) {
      boost::asio::require(plain, exe::blocking.never, exe::relationship.continuation)
          .execute(std::forward<F>(f));
    } else if (never) {
      boost::asio::require(plain, exe::blocking.never).execute(std::forward<F>(f));
    } else if (continuation) {
      boost::asio::require(plain, exe::relationship.continuation).execute(std::forward<F>(f));
    } else {
      plain.execute(std::forward<F>(f));
    }
  }

  boost::asio::execution_context& query(boost::asio::execution::context_t) const noexcept {
    return context();
  }
  boost::asio::execution::blocking_t query(boost::asio::execution::blocking_t) const noexcept {
    return bits() & kNever ? boost::asio::execution::blocking_t(boost::asio::execution::blocking.never)
                           : boost::asio::execution::blocking_t(boost::asio::execution::blocking.possibly);
  }
  boost::asio::execution::relationship_t query(boost::asio::execution::relationship_t) const noexcept {
    return bits() & kContinuation
               ? boost::asio::execution::relationship_t(boost::asio::execution::relationship.continuation)
               : boost::asio::execution::relationship_t(boost::asio::execution::relationship.fork);
  }
  boost::asio::execution::outstanding_work_t query(
      boost::asio::execution::outstanding_work_t) const noexcept {
    return bits() & kTracked
               ? boost::asio::execution::outstanding_work_t(boost::asio::execution::outstanding_work.tracked)
               : boost::asio::execution::outstanding_work_t(
                     boost::asio::execution::outstanding_work.untracked);
  }
  static constexpr boost::asio::execution::mapping_t query(boost::asio::execution::mapping_t) noexcept {
    return boost::asio::execution::mapping.thread;
  }

  Executor require(boost::asio::execution::blocking_t::never_t) const { return With(kNever, true); }
  Executor require(boost::asio::execution::blocking_t::possibly_t) const { return With(kNever, false); }
  Executor require(boost::asio::execution::relationship_t::continuation_t) const {
    return With(kContinuation, true);
  }
  Executor require(boost::asio::execution::relationship_t::fork_t) const {
    return With(kContinuation, false);
  }
  Executor require(boost::asio::execution::outstanding_work_t::tracked_t) const {
    return With(kTracked, true);
  }
  Executor require(boost::asio::execution::outstanding_work_t::untracked_t) const {
    return With(kTracked, false);
  }

  friend bool operator==(const Executor& a, const Executor& b) noexcept {
    return a.context_and_bits_ == b.context_and_bits_ && a.signal_ == b.signal_;
  }
  friend bool operator!=(const Executor& a, const Executor& b) noexcept { return !(a == b); }

 private:
  // The properties asked for, kept in the low bits of the context's address,
  // so that the executor is two words and Asio stores it without allocating.
  static constexpr std::uintptr_t kNever = 1, kContinuation = 2, kTracked = 4, kBits = 7;
  static_assert(alignof(boost::asio::io_context) > kBits);

  Executor(boost::asio::io_context* context, Signal* signal, std::uintptr_t bits) noexcept
      : context_and_bits_(reinterpret_cast<std::uintptr_t>(context) | bits), signal_(signal) {
    Started();
  }
  boost::asio::io_context& context() const noexcept {
    return *reinterpret_cast<boost::asio::io_context*>(context_and_bits_ & ~kBits);
  }
  std::uintptr_t bits() const noexcept { return context_and_bits_ & kBits; }
  Executor With(std::uintptr_t bit, bool on) const {
    return Executor(&context(), signal_, on ? bits() | bit : bits() & ~bit);
  }
  // A tracked executor keeps its io_context's run() from returning, as the
  // context's own tracked executor does.
  void Started() const noexcept {
    if (bits() & kTracked) context().get_executor().on_work_started();
  }
  void Finished() const noexcept {
    if (bits() & kTracked) context().get_executor().on_work_finished();
  }

  std::uintptr_t context_and_bits_;
  Signal* signal_;
};

// The signal of the calling coroutine's work; null when it runs on any other executor.
inline boost::asio::awaitable<Signal*> CurrentSignal() {
  const auto& executor = co_await boost::asio::this_coro::executor;
  // This Boost's target() casts without looking at the type.
  if (executor.target_type() != typeid(Executor)) co_return nullptr;
  co_return &executor.target<Executor>()->signal();
}

}  // namespace cancel
