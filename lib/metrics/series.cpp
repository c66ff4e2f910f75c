/*
 * Counts each observation into a single bucket and adds it to a sum, without a lock; cumulative
 * counts are worked out only on reading.
 */
#include "metrics/series.hpp"

#include <algorithm>
#include <cmath>

namespace metrics {

// bounds must not be null: its size sets the bucket count, read through bounds_, which is declared
// and so initialised before buckets_.
Histogram::Histogram(std::shared_ptr<const Bounds> bounds)
    : bounds_(std::move(bounds)), buckets_(new std::atomic<std::uint64_t>[bounds_->size() + 1]) {
  for (size_t i = 0; i <= bounds_->size(); ++i) buckets_[i].store(0, std::memory_order_relaxed);
}

void Histogram::Observe(double v) {
  // The first bound not below v; past the end (+Inf) for larger values and NaN.
  const size_t bucket =
      std::isnan(v)
          ? bounds_->size()
          : static_cast<size_t>(std::lower_bound(bounds_->begin(), bounds_->end(), v) - bounds_->begin());
  // With bounds 1 and 5, a 1 lands in bucket 0, a 3 in 1, a 7 in 2.
  buckets_[bucket].fetch_add(1, std::memory_order_relaxed);
  sum_.fetch_add(v, std::memory_order_relaxed);
}

Histogram::Snapshot Histogram::Read() const {
  Snapshot s;
  s.cumulative.resize(bounds_->size() + 1);
  std::uint64_t total = 0;
  for (size_t i = 0; i <= bounds_->size(); ++i) {
    // Buckets holding 2, 0, 3 give 2, 2, 5, so the last entry counts every observation read.
    total += buckets_[i].load(std::memory_order_relaxed);
    s.cumulative[i] = total;
  }
  s.sum = sum_.load(std::memory_order_relaxed);
  return s;
}

}  // namespace metrics
