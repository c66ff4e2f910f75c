#pragma once
// What every store operation returns: a coroutine to await on an I/O thread.
//
// g++ 12 destroys twice a temporary with a destructor made in the same
// expression as a co_await, as in `(co_await f()).value_or(T{})`: await into
// a local first, then use it.
#include <utility>  // before Asio (Boost 1.74)

#include <boost/asio/awaitable.hpp>

namespace store {

template <class T>
using Awaitable = boost::asio::awaitable<T>;

}  // namespace store
