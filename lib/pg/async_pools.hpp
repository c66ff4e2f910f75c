#pragma once
// One pg::AsyncPool per io_context, for code that runs on several I/O
// threads: a coroutine reaches the pool of the context it runs on, so its
// statements never leave its thread. Each pool is made on first use, from the
// one connection string, and is kept by its io_context (as a service): it
// goes with the context, after the coroutines the context still held, so
// serving may end without any order of destruction to keep.
//
//   pg::AsyncPool& db = pools.For(co_await boost::asio::this_coro::executor);
//
// Each io_context must be run by one thread at a time.
#include <utility>  // before Asio (Boost 1.74)

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution_context.hpp>
#include <memory>
#include <string_view>

#include "error/error.hpp"
#include "pg/async_pool.hpp"

namespace pg {

class AsyncPools {
 public:
  // Fails only when the string cannot be parsed at all.
  static err::Result<std::unique_ptr<AsyncPools>> Open(std::string_view dsn, AsyncPool::Options options = {});
  ~AsyncPools();
  AsyncPools(const AsyncPools&) = delete;
  AsyncPools& operator=(const AsyncPools&) = delete;

  // The pool of the io_context whose executor this is (the calling
  // coroutine's), made now when it has none. Call it on that context's thread.
  AsyncPool& For(const boost::asio::any_io_executor& executor) const;
  AsyncPool& For(boost::asio::execution_context& context) const;

  // The figures of every pool made so far, summed. Readable from any thread.
  AsyncPool::Stats Statistics() const;

  struct Shared;  // what the pools of every context share

 private:
  explicit AsyncPools(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_;
};

}  // namespace pg
