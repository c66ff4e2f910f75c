#include "http/serving/memory_return.hpp"

#include <malloc.h>

namespace http::serving {
namespace {

// Blocks up to this size come from the arenas, which keep up to
// kKeptWhileBusy free at their top: a request's large transient buffers (a
// webhook's body and its parse) are reused by the next request instead of
// being given back and faulted in again, which cost a fresh server more than
// the rest of the request.
constexpr int kMappedFrom = 4 << 20;
constexpr int kKeptWhileBusy = 64 << 20;

std::uint64_t RequestsBegun(const std::vector<std::unique_ptr<IoThread>>& threads) {
  std::uint64_t n = 0;
  for (const auto& t : threads) n += t->requests_begun.load(std::memory_order_relaxed);
  return n;
}

void Look(boost::asio::steady_timer& timer, const std::vector<std::unique_ptr<IoThread>>& threads,
          const std::function<void()>& also, std::uint64_t seen, std::uint64_t returned_at) {
  timer.expires_after(kMemoryReturnEvery);
  timer.async_wait([&timer, &threads, &also, seen, returned_at](const boost::system::error_code& ec) {
    if (ec) return;
    if (also) also();
    const std::uint64_t now = RequestsBegun(threads);
    std::uint64_t returned = returned_at;
    if (now == seen && now != returned_at) {
      malloc_trim(0);
      returned = now;
    }
    Look(timer, threads, also, now, returned);
  });
}

}  // namespace

void ReturnMemoryWhenQuiet(boost::asio::steady_timer& timer,
                           const std::vector<std::unique_ptr<IoThread>>& threads,
                           const std::function<void()>& also) {
  // Memory goes back here once the requests stop, so the allocator need not
  // give it back at every free while they run.
  mallopt(M_MMAP_THRESHOLD, kMappedFrom);
  mallopt(M_TRIM_THRESHOLD, kKeptWhileBusy);
  const std::uint64_t now = RequestsBegun(threads);
  Look(timer, threads, also, now, now);
}

}  // namespace http::serving
