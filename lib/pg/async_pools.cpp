#include "pg/async_pools.hpp"

#include <boost/asio/execution/context.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/query.hpp>
#include <mutex>
#include <string>
#include <vector>

namespace pg {

namespace asio = boost::asio;

struct AsyncPools::Shared {
  std::string dsn;
  AsyncPool::Options options;
  mutable std::mutex mu;  // guards counters and retired
  std::vector<std::shared_ptr<const AsyncPool::Counters>> counters;
  // What the pools that are gone had counted (their connections are closed).
  AsyncPool::Stats retired;
};

namespace {

void Add(AsyncPool::Stats& sum, const AsyncPool::Stats& s) {
  sum.open += s.open;
  sum.in_use += s.in_use;
  sum.waits += s.waits;
  sum.wait_timeouts += s.wait_timeouts;
  sum.connect_failures += s.connect_failures;
  sum.discarded += s.discarded;
}

}  // namespace

namespace {

// The pools an io_context keeps, one per AsyncPools, closed when the context
// shuts down: before the coroutines it still holds are destroyed, which then
// give their connections back to a closed pool.
class PoolsOfContext : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;

  explicit PoolsOfContext(asio::execution_context& context) : service(context) {}

  AsyncPool* Find(const AsyncPools::Shared* owner) const {
    for (const auto& held : pools_)
      if (held.owner.get() == owner) return held.pool.get();
    return nullptr;
  }
  AsyncPool& Add(std::shared_ptr<const AsyncPools::Shared> owner, std::unique_ptr<AsyncPool> pool) {
    pools_.push_back({std::move(owner), std::move(pool)});
    return *pools_.back().pool;
  }

 private:
  void shutdown() override { pools_.clear(); }

  struct Held {
    std::shared_ptr<const AsyncPools::Shared> owner;  // kept, so no other can take its address
    std::unique_ptr<AsyncPool> pool;
  };
  std::vector<Held> pools_;
};

}  // namespace

err::Result<std::unique_ptr<AsyncPools>> AsyncPools::Open(std::string_view dsn, AsyncPool::Options options) {
  if (auto settings = ParseConnString(dsn); !settings) return err::Fail(settings.error());
  auto shared = std::make_shared<Shared>();
  shared->dsn = std::string(dsn);
  shared->options = options;
  return std::unique_ptr<AsyncPools>(new AsyncPools(std::move(shared)));
}

AsyncPools::AsyncPools(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

AsyncPools::~AsyncPools() = default;

AsyncPool& AsyncPools::For(const asio::any_io_executor& executor) const {
  return For(asio::query(executor, asio::execution::context));
}

AsyncPool& AsyncPools::For(asio::execution_context& context) const {
  auto& held = asio::use_service<PoolsOfContext>(context);
  if (AsyncPool* pool = held.Find(shared_.get())) return *pool;
  // The string was parsed when this opened: opening a pool cannot fail now.
  auto pool =
      AsyncPool::Open(static_cast<asio::io_context&>(context), shared_->dsn, shared_->options).value();
  {
    // Contexts made for one task (a tool's, a background thread's) come and
    // go: the figures of their pools are folded in, so the list stays short.
    const std::lock_guard lock(shared_->mu);
    std::erase_if(shared_->counters, [this](const auto& c) {
      if (c.use_count() > 1) return false;
      Add(shared_->retired, c->Read());
      return true;
    });
    shared_->counters.push_back(pool->SharedCounters());
  }
  return held.Add(shared_, std::move(pool));
}

AsyncPool::Stats AsyncPools::Statistics() const {
  const std::lock_guard lock(shared_->mu);
  AsyncPool::Stats sum = shared_->retired;
  for (const auto& c : shared_->counters) Add(sum, c->Read());
  return sum;
}

}  // namespace pg
