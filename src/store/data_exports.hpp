#pragma once
// How often each account downloads its data: at most kPerHour within any
// hour, counted in PostgreSQL so every instance sees the same count. SQL
// only; coroutines for an I/O thread, as the account store's.
#include <chrono>
#include <cstdint>
#include <optional>

#include "error/error.hpp"
#include "pg/async_pools.hpp"
#include "store/awaitable.hpp"

namespace store {

struct DataExports {
  const pg::AsyncPools* pools = nullptr;

  static constexpr int kPerHour = 5;

  // Counts one download of the account's data, unless the account had
  // kPerHour within the hour: then nothing is counted and the wait until the
  // oldest of them leaves the hour is returned (whole seconds, at least 1).
  Awaitable<err::Result<std::optional<std::chrono::seconds>>> Take(std::int32_t account) const;
};

}  // namespace store
