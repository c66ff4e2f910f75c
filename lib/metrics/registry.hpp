#pragma once
// The metrics of a process and their text exposition (Prometheus format
// 0.0.4): metrics in the order they were added, each with its HELP and TYPE
// lines, then its series in the order of their label values. Metrics are
// added at start-up; a scrape may run at any time from any thread.
//
//   metrics::Registry registry;
//   auto hits = registry.AddCounter("hits_total", "Pages served.", {"page"});
//   if (!hits) return err::Fail(hits.error());
//   metrics::Counter& home = (*hits)->With({"home"});  // once
//   home.Inc();                                         // per request
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/error.hpp"
#include "metrics/family.hpp"

namespace metrics {

class Registry {
 public:
  Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Each fails with kInvalidArgument for a name or label name outside the
  // format's rules (or "le" on a histogram, bounds not strictly ascending
  // and finite), and kAlreadyExists when the name is taken.
  template <std::size_t N>
  err::Result<Family<Counter, N>*> AddCounter(std::string name, std::string help,
                                              const std::string_view (&labels)[N]) {
    return Add<Counter, N>(std::move(name), std::move(help), Names(labels), nullptr);
  }
  err::Result<Family<Counter, 0>*> AddCounter(std::string name, std::string help) {
    return Add<Counter, 0>(std::move(name), std::move(help), {}, nullptr);
  }
  template <std::size_t N>
  err::Result<Family<Gauge, N>*> AddGauge(std::string name, std::string help,
                                          const std::string_view (&labels)[N]) {
    return Add<Gauge, N>(std::move(name), std::move(help), Names(labels), nullptr);
  }
  err::Result<Family<Gauge, 0>*> AddGauge(std::string name, std::string help) {
    return Add<Gauge, 0>(std::move(name), std::move(help), {}, nullptr);
  }
  template <std::size_t N>
  err::Result<Family<Histogram, N>*> AddHistogram(std::string name, std::string help, Bounds bounds,
                                                  const std::string_view (&labels)[N]) {
    return Add<Histogram, N>(std::move(name), std::move(help), Names(labels),
                             std::make_shared<const Bounds>(std::move(bounds)));
  }
  err::Result<Family<Histogram, 0>*> AddHistogram(std::string name, std::string help, Bounds bounds) {
    return Add<Histogram, 0>(std::move(name), std::move(help), {},
                             std::make_shared<const Bounds>(std::move(bounds)));
  }

  // A counter or gauge without labels whose value is read at each scrape,
  // for figures another layer keeps (a pool's connections, /proc). read runs
  // on the scraping thread and must not block for long.
  err::Result<void> AddCallback(Type type, std::string name, std::string help, std::function<double()> read);
  // The same with one label: a series per value, each read by its function.
  err::Result<void> AddCallbacks(Type type, std::string name, std::string help, std::string label,
                                 std::vector<std::pair<std::string, std::function<double()>>> series);

  // The whole exposition.
  std::string Render() const;

 private:
  template <std::size_t N>
  static std::vector<std::string> Names(const std::string_view (&labels)[N]) {
    return std::vector<std::string>(std::begin(labels), std::end(labels));
  }

  template <class S, std::size_t N>
  err::Result<Family<S, N>*> Add(std::string name, std::string help, std::vector<std::string> labels,
                                 std::shared_ptr<const Bounds> bounds) {
    auto family = std::make_unique<Family<S, N>>(name, std::move(help), labels, bounds);
    Family<S, N>* raw = family.get();
    if (auto added = Insert(std::move(family), detail::TypeOf<S>(), labels, bounds.get()); !added)
      return err::Fail(added.error());
    return raw;
  }

  err::Result<void> Insert(std::unique_ptr<Renderable> metric, Type type,
                           const std::vector<std::string>& labels, const Bounds* bounds);

  mutable std::mutex mu_;
  std::vector<std::unique_ptr<Renderable>> metrics_;
};

}  // namespace metrics
