#pragma once
// A metric and its series, one per set of label values. A series is made on
// the first With() for its values and lives as long as the family, so a
// caller that resolves its series once (at start-up, say) records through the
// reference with no lock; With() itself takes the family's lock.
#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "metrics/series.hpp"

namespace metrics {

enum class Type { kCounter, kGauge, kHistogram };

// What the registry renders: HELP, TYPE and the samples of one metric.
class Renderable {
 public:
  virtual ~Renderable() = default;
  virtual const std::string& name() const = 0;
  virtual void Render(std::string& out) const = 0;
};

namespace detail {

// The header lines every metric starts with.
void AppendHeader(std::string& out, const std::string& name, const std::string& help, Type type);
// `a="x",b="y"` for the label names and values (both in the family's order).
std::string LabelText(const std::vector<std::string>& names, const std::vector<std::string>& values);
// The sample lines of one series; labels as LabelText made them.
void AppendSeries(std::string& out, const std::string& name, const std::string& labels, const Counter& c);
void AppendSeries(std::string& out, const std::string& name, const std::string& labels, const Gauge& g);
void AppendSeries(std::string& out, const std::string& name, const std::string& labels, const Histogram& h);

template <class S>
constexpr Type TypeOf() {
  if constexpr (std::is_same_v<S, Counter>) return Type::kCounter;
  if constexpr (std::is_same_v<S, Gauge>) return Type::kGauge;
  return Type::kHistogram;
}

}  // namespace detail

// S is Counter, Gauge or Histogram; N the number of labels.
template <class S, std::size_t N>
class Family final : public Renderable {
 public:
  using Values = std::array<std::string_view, N>;

  // Made by the registry, which checks the names.
  Family(std::string name, std::string help, std::vector<std::string> label_names,
         std::shared_ptr<const Bounds> bounds = nullptr)
      : name_(std::move(name)),
        help_(std::move(help)),
        label_names_(std::move(label_names)),
        bounds_(std::move(bounds)) {}

  // The series of these label values (one per label name, in order).
  S& With(const Values& values) {
    std::vector<std::string> key(values.begin(), values.end());
    std::lock_guard lock(mu_);
    auto it = series_.find(key);
    if (it == series_.end()) {
      Entry entry{detail::LabelText(label_names_, key), Make()};
      it = series_.emplace(std::move(key), std::move(entry)).first;
    }
    return *it->second.series;
  }

  const std::string& name() const override { return name_; }

  // Series in the order of their label values, compared as byte strings.
  void Render(std::string& out) const override {
    detail::AppendHeader(out, name_, help_, detail::TypeOf<S>());
    std::lock_guard lock(mu_);
    for (const auto& [values, entry] : series_) detail::AppendSeries(out, name_, entry.labels, *entry.series);
  }

 private:
  struct Entry {
    std::string labels;
    std::unique_ptr<S> series;
  };
  std::unique_ptr<S> Make() const {
    if constexpr (std::is_same_v<S, Histogram>)
      return std::make_unique<S>(bounds_);
    else
      return std::make_unique<S>();
  }

  const std::string name_;
  const std::string help_;
  const std::vector<std::string> label_names_;
  const std::shared_ptr<const Bounds> bounds_;
  mutable std::mutex mu_;
  std::map<std::vector<std::string>, Entry> series_;
};

}  // namespace metrics
