#pragma once
// A pool of threads for work that blocks (Argon2 derivations, libcurl, a
// blocking database call), so that I/O threads never do. A
// coroutine hands a callable to the pool and is resumed on its own executor
// when the callable returns; meanwhile it holds no thread of its own.
//
//   co_await workers.Run([&] { hash = Derive(password); });
//   auto hash = co_await workers.Call([&] { return Derive(password); });
//
// Run's callable gives its results through what it captures by reference:
// the awaiting coroutine's locals live until it resumes. An exception thrown
// by the callable is rethrown in the coroutine.
#include <utility>  // before Asio (Boost 1.74)

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <optional>
#include <type_traits>

#include "log/log.hpp"

namespace offload {

class Workers {
 public:
  // At least one thread.
  explicit Workers(unsigned threads) : pool_(threads ? threads : 1) {}
  // Waits for the callables running now; those still queued never run.
  ~Workers() = default;
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Runs f() on a worker; the awaiting coroutine resumes on its executor.
  // (A plain function returning the awaitable: by-value parameters of
  // coroutines trip g++ 12.)
  template <class F>
  [[nodiscard]] boost::asio::awaitable<void> Run(F f) {
    namespace asio = boost::asio;
    return asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr)>(
        [this](auto resume, F work) {
          // The lines this thread printed before come before the worker's.
          logging::FlushThisThread();
          asio::post(pool_, [work = std::move(work), resume = std::move(resume)]() mutable {
            std::exception_ptr thrown;
            try {
              work();
            } catch (...) {
              thrown = std::current_exception();
            }
            auto home = asio::get_associated_executor(resume);
            asio::post(home, [resume = std::move(resume), thrown]() mutable { std::move(resume)(thrown); });
          });
        },
        asio::use_awaitable, std::move(f));
  }

  // Runs f() on a worker, with no one waiting for it.
  template <class F>
  void Post(F f) {
    logging::FlushThisThread();
    boost::asio::post(pool_, std::move(f));
  }

  // Runs f() on a worker and returns what it returned.
  template <class F>
  [[nodiscard]] boost::asio::awaitable<std::invoke_result_t<F&>> Call(F&& f) {
    std::optional<std::invoke_result_t<F&>> result;
    co_await Run([&] { result.emplace(f()); });
    co_return std::move(*result);
  }

 private:
  boost::asio::thread_pool pool_;
};

}  // namespace offload
