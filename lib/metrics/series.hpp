#pragma once
// The values behind one series. Recording is a relaxed atomic operation: no
// lock, no allocation, so the paths that serve requests may record freely.
// A scrape reads the atomics as they are; a histogram read while it is being
// recorded may be one observation behind in its sum.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace metrics {

// Only ever goes up.
class Counter {
 public:
  void Inc(std::uint64_t n = 1) { value_.fetch_add(n, std::memory_order_relaxed); }
  std::uint64_t Value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> value_{0};
};

// Goes up and down.
class Gauge {
 public:
  void Set(double v) { value_.store(v, std::memory_order_relaxed); }
  void Add(double d) { value_.fetch_add(d, std::memory_order_relaxed); }
  double Value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<double> value_{0};
};

// Upper bounds of a histogram's buckets, strictly ascending and finite; the
// +Inf bucket is implied.
using Bounds = std::vector<double>;

// Observations counted into buckets by upper bound (an observation equal to
// a bound falls in that bucket), with their sum.
class Histogram {
 public:
  explicit Histogram(std::shared_ptr<const Bounds> bounds);
  Histogram(const Histogram&) = delete;
  Histogram& operator=(const Histogram&) = delete;

  void Observe(double v);

  struct Snapshot {
    std::vector<std::uint64_t> cumulative;  // one per bound, then +Inf: the count
    double sum = 0;
  };
  Snapshot Read() const;
  const Bounds& bounds() const { return *bounds_; }

 private:
  std::shared_ptr<const Bounds> bounds_;
  std::unique_ptr<std::atomic<std::uint64_t>[]> buckets_;  // per bucket, not cumulative
  std::atomic<double> sum_{0};
};

}  // namespace metrics
