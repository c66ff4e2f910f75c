#include "metrics/registry.hpp"

#include <cmath>

#include "metrics/text.hpp"

namespace metrics {
namespace {

std::string_view TypeName(Type type) {
  switch (type) {
    case Type::kCounter:
      return "counter";
    case Type::kGauge:
      return "gauge";
    case Type::kHistogram:
      return "histogram";
  }
  return "untyped";
}

// Series whose values are read at each scrape: one without labels, or one
// per value of a single label.
class Callback final : public Renderable {
 public:
  using Series = std::vector<std::pair<std::string, std::function<double()>>>;
  Callback(Type type, std::string name, std::string help, std::string label, Series series)
      : type_(type),
        name_(std::move(name)),
        help_(std::move(help)),
        label_(std::move(label)),
        series_(std::move(series)) {}

  const std::string& name() const override { return name_; }
  void Render(std::string& out) const override {
    detail::AppendHeader(out, name_, help_, type_);
    for (const auto& [value, read] : series_) {
      out += name_;
      if (!label_.empty()) {
        out += '{';
        out += detail::LabelText({label_}, {value});
        out += '}';
      }
      out += ' ';
      AppendValue(out, read());
      out += '\n';
    }
  }

 private:
  const Type type_;
  const std::string name_;
  const std::string help_;
  const std::string label_;
  const Series series_;
};

void AppendSample(std::string& out, const std::string& name, std::string_view suffix,
                  const std::string& labels, std::string_view le = {}) {
  out += name;
  out += suffix;
  if (!labels.empty() || !le.empty()) {
    out += '{';
    out += labels;
    if (!le.empty()) {
      if (!labels.empty()) out += ',';
      out += "le=\"";
      out += le;
      out += '"';
    }
    out += '}';
  }
  out += ' ';
}

}  // namespace

namespace detail {

void AppendHeader(std::string& out, const std::string& name, const std::string& help, Type type) {
  out += "# HELP ";
  out += name;
  out += ' ';
  AppendHelp(out, help);
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += TypeName(type);
  out += '\n';
}

std::string LabelText(const std::vector<std::string>& names, const std::vector<std::string>& values) {
  std::string out;
  for (size_t i = 0; i < names.size() && i < values.size(); ++i) {
    if (i) out += ',';
    out += names[i];
    out += "=\"";
    AppendLabelValue(out, values[i]);
    out += '"';
  }
  return out;
}

void AppendSeries(std::string& out, const std::string& name, const std::string& labels, const Counter& c) {
  AppendSample(out, name, "", labels);
  AppendValue(out, c.Value());
  out += '\n';
}

void AppendSeries(std::string& out, const std::string& name, const std::string& labels, const Gauge& g) {
  AppendSample(out, name, "", labels);
  AppendValue(out, g.Value());
  out += '\n';
}

void AppendSeries(std::string& out, const std::string& name, const std::string& labels, const Histogram& h) {
  const Histogram::Snapshot s = h.Read();
  std::string le;
  for (size_t i = 0; i < s.cumulative.size(); ++i) {
    le.clear();
    AppendValue(le, i < h.bounds().size() ? h.bounds()[i] : INFINITY);
    AppendSample(out, name, "_bucket", labels, le);
    AppendValue(out, s.cumulative[i]);
    out += '\n';
  }
  AppendSample(out, name, "_sum", labels);
  AppendValue(out, s.sum);
  out += '\n';
  AppendSample(out, name, "_count", labels);
  AppendValue(out, s.cumulative.back());  // the +Inf bucket, so the two always agree
  out += '\n';
}

}  // namespace detail

err::Result<void> Registry::Insert(std::unique_ptr<Renderable> metric, Type type,
                                   const std::vector<std::string>& labels, const Bounds* bounds) {
  const std::string& name = metric->name();
  if (!ValidMetricName(name))
    return err::Fail(err::Code::kInvalidArgument, "metrics: bad name \"" + name + "\"");
  for (const auto& label : labels) {
    if (!ValidLabelName(label) || (type == Type::kHistogram && label == "le"))
      return err::Fail(err::Code::kInvalidArgument,
                       "metrics: " + name + ": bad label name \"" + label + "\"");
  }
  if (bounds) {
    for (size_t i = 0; i < bounds->size(); ++i) {
      if (!std::isfinite((*bounds)[i]) || (i > 0 && (*bounds)[i] <= (*bounds)[i - 1]))
        return err::Fail(err::Code::kInvalidArgument,
                         "metrics: " + name + ": bucket bounds must be finite and strictly ascending");
    }
  }
  std::lock_guard lock(mu_);
  for (const auto& m : metrics_) {
    if (m->name() == name) return err::Fail(err::Code::kAlreadyExists, "metrics: " + name + " added twice");
  }
  metrics_.push_back(std::move(metric));
  return err::Ok();
}

err::Result<void> Registry::AddCallback(Type type, std::string name, std::string help,
                                        std::function<double()> read) {
  if (type == Type::kHistogram)
    return err::Fail(err::Code::kInvalidArgument, "metrics: " + name + ": a callback reads one number");
  Callback::Series series;
  series.emplace_back("", std::move(read));
  return Insert(std::make_unique<Callback>(type, std::move(name), std::move(help), "", std::move(series)),
                type, {}, nullptr);
}

err::Result<void> Registry::AddCallbacks(
    Type type, std::string name, std::string help, std::string label,
    std::vector<std::pair<std::string, std::function<double()>>> series) {
  if (type == Type::kHistogram)
    return err::Fail(err::Code::kInvalidArgument, "metrics: " + name + ": a callback reads one number");
  const std::vector<std::string> labels = {label};
  return Insert(
      std::make_unique<Callback>(type, std::move(name), std::move(help), std::move(label), std::move(series)),
      type, labels, nullptr);
}

std::string Registry::Render() const {
  std::string out;
  std::lock_guard lock(mu_);
  for (const auto& m : metrics_) m->Render(out);
  return out;
}

}  // namespace metrics
