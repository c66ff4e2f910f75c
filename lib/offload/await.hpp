#pragma once
// Runs a coroutine to its end on the calling thread, for code that is not on
// an I/O thread: tools, tests, a background thread. It runs on the given
// io_context, which nothing else may run meanwhile; what it opens there (a
// database pool, say) stays with the context for the next call. Without a
// context it runs on one of its own, and what it opened goes when it ends.
// An exception the coroutine throws is rethrown here.
//
//   err::Result<Account> account = offload::Await(context, users.GetAccount(id));
#include <utility>  // before Asio (Boost 1.74)

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <optional>
#include <type_traits>

namespace offload {

template <class T>
T Await(boost::asio::io_context& context, boost::asio::awaitable<T> task) {
  std::exception_ptr thrown;
  std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result{};
  auto keep = [&](std::exception_ptr e, auto... value) {
    thrown = e;
    if constexpr (!std::is_void_v<T>) {
      if (!e) result.emplace(std::move(value)...);
    }
  };
  context.restart();
  boost::asio::co_spawn(context, std::move(task), keep);
  context.run();
  if (thrown) std::rethrow_exception(thrown);
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

template <class T>
T Await(boost::asio::awaitable<T> task) {
  boost::asio::io_context context(1);
  return Await(context, std::move(task));
}

}  // namespace offload
