// The text exposition: what a scrape reads, byte for byte, and the rules the
// registry holds names to.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "metrics/registry.hpp"
#include "metrics/text.hpp"

namespace {

using metrics::Registry;

// The code of a failed registration; nullopt when it succeeded.
template <class R>
std::optional<err::Code> FailureCode(const R& added) {
  if (added) return std::nullopt;
  return added.error().code();
}

TEST(MetricsText, EscapesLabelValuesAndHelp) {
  const struct {
    std::string in, label, help;
  } cases[] = {
      {"plain /static/", "plain /static/", "plain /static/"},
      {R"(a\b)", R"(a\\b)", R"(a\\b)"},
      {R"(say "hi")", R"(say \"hi\")", R"(say "hi")"},  // HELP keeps quotes
      {"two\nlines", R"(two\nlines)", R"(two\nlines)"},
      {"\\n is not a line feed", R"(\\n is not a line feed)", R"(\\n is not a line feed)"},
      {"tab\tand ünïcode", "tab\tand ünïcode", "tab\tand ünïcode"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    std::string label, help;
    metrics::AppendLabelValue(label, c.in);
    metrics::AppendHelp(help, c.in);
    EXPECT_EQ(label, c.label);
    EXPECT_EQ(help, c.help);
  }
}

TEST(MetricsText, SpellsValues) {
  const struct {
    double v;
    const char* text;
  } cases[] = {
      {0, "0"},
      {1, "1"},
      {2.5, "2.5"},
      {0.005, "0.005"},
      {-3, "-3"},
      {1e-9, "1e-09"},
      {123456789012, "123456789012"},
      {INFINITY, "+Inf"},
      {-INFINITY, "-Inf"},
      {NAN, "NaN"},
  };
  for (const auto& c : cases) {
    std::string out;
    metrics::AppendValue(out, c.v);
    EXPECT_EQ(out, c.text);
  }
  std::string big;
  metrics::AppendValue(big, std::uint64_t{18446744073709551615u});
  EXPECT_EQ(big, "18446744073709551615");  // counters are never rounded through a double
}

// Metrics in the order they were added; series sorted by their label values
// whatever order they were first used in; histograms with cumulative
// buckets, +Inf, _sum and _count; label values escaped.
TEST(MetricsRegistry, RendersTheWholeExposition) {
  Registry registry;
  auto requests = registry.AddCounter("requests_total", "Requests answered.", {"route", "code"});
  auto temperature = registry.AddGauge("temperature_celsius", "Line one\nline two \\ end.");
  auto latency = registry.AddHistogram("latency_seconds", "Time taken.", {0.1, 0.5, 1}, {"route"});
  ASSERT_TRUE(
      registry.AddCallback(metrics::Type::kGauge, "queue_length", "Read when scraped.", [] { return 7.0; }));
  ASSERT_TRUE(registry.AddCallbacks(metrics::Type::kCounter, "refused_total", "By reason.", "reason",
                                    {{"full", [] { return 2.0; }}, {"a\"b", [] { return 0.0; }}}));
  ASSERT_TRUE(requests && temperature && latency);

  (*requests)->With({"/login", "200"}).Inc(3);
  (*requests)->With({"/", "404"}).Inc();
  (*requests)->With({"/a\"b\\c\n", "500"}).Inc(2);
  (*temperature)->With({}).Set(-1.5);
  auto& login = (*latency)->With({"/login"});
  for (double v : {0.05, 0.1, 0.3, 0.7, 2.0}) login.Observe(v);
  (*latency)->With({"/"});  // used once: every bucket at zero

  EXPECT_EQ(registry.Render(),
            "# HELP requests_total Requests answered.\n"
            "# TYPE requests_total counter\n"
            "requests_total{route=\"/\",code=\"404\"} 1\n"
            "requests_total{route=\"/a\\\"b\\\\c\\n\",code=\"500\"} 2\n"
            "requests_total{route=\"/login\",code=\"200\"} 3\n"
            "# HELP temperature_celsius Line one\\nline two \\\\ end.\n"
            "# TYPE temperature_celsius gauge\n"
            "temperature_celsius -1.5\n"
            "# HELP latency_seconds Time taken.\n"
            "# TYPE latency_seconds histogram\n"
            "latency_seconds_bucket{route=\"/\",le=\"0.1\"} 0\n"
            "latency_seconds_bucket{route=\"/\",le=\"0.5\"} 0\n"
            "latency_seconds_bucket{route=\"/\",le=\"1\"} 0\n"
            "latency_seconds_bucket{route=\"/\",le=\"+Inf\"} 0\n"
            "latency_seconds_sum{route=\"/\"} 0\n"
            "latency_seconds_count{route=\"/\"} 0\n"
            "latency_seconds_bucket{route=\"/login\",le=\"0.1\"} 2\n"
            "latency_seconds_bucket{route=\"/login\",le=\"0.5\"} 3\n"
            "latency_seconds_bucket{route=\"/login\",le=\"1\"} 4\n"
            "latency_seconds_bucket{route=\"/login\",le=\"+Inf\"} 5\n"
            "latency_seconds_sum{route=\"/login\"} 3.15\n"
            "latency_seconds_count{route=\"/login\"} 5\n"
            "# HELP queue_length Read when scraped.\n"
            "# TYPE queue_length gauge\n"
            "queue_length 7\n"
            "# HELP refused_total By reason.\n"
            "# TYPE refused_total counter\n"
            "refused_total{reason=\"full\"} 2\n"
            "refused_total{reason=\"a\\\"b\"} 0\n");
}

// An observation equal to a bound counts in that bound's bucket; one beyond
// the last bound, or NaN, only in +Inf.
TEST(MetricsHistogram, CountsEachObservationInTheRightBucket) {
  const struct {
    double v;
    std::vector<std::uint64_t> cumulative;  // le 1, 2, +Inf
  } cases[] = {
      {-5, {1, 1, 1}}, {0.999, {1, 1, 1}}, {1, {1, 1, 1}},        {1.0001, {0, 1, 1}},
      {2, {0, 1, 1}},  {2.5, {0, 0, 1}},   {INFINITY, {0, 0, 1}}, {NAN, {0, 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v);
    metrics::Histogram h(std::make_shared<const metrics::Bounds>(metrics::Bounds{1, 2}));
    h.Observe(c.v);
    EXPECT_EQ(h.Read().cumulative, c.cumulative);
  }
}

TEST(MetricsRegistry, RefusesNamesOutsideTheFormat) {
  Registry registry;
  ASSERT_TRUE(registry.AddCounter("taken_total", "x"));
  const struct {
    const char* what;
    std::optional<err::Code> failed;
    err::Code code;
  } cases[] = {
      {"empty name", FailureCode(registry.AddGauge("", "x")), err::Code::kInvalidArgument},
      {"leading digit", FailureCode(registry.AddGauge("1abc", "x")), err::Code::kInvalidArgument},
      {"dash", FailureCode(registry.AddGauge("a-b", "x")), err::Code::kInvalidArgument},
      {"label with colon", FailureCode(registry.AddGauge("ok", "x", {"a:b"})), err::Code::kInvalidArgument},
      {"reserved label", FailureCode(registry.AddGauge("ok2", "x", {"__name"})), err::Code::kInvalidArgument},
      {"le on a histogram", FailureCode(registry.AddHistogram("h1", "x", {1}, {"le"})),
       err::Code::kInvalidArgument},
      {"bounds not ascending", FailureCode(registry.AddHistogram("h2", "x", {1, 1})),
       err::Code::kInvalidArgument},
      {"infinite bound", FailureCode(registry.AddHistogram("h3", "x", {1, INFINITY})),
       err::Code::kInvalidArgument},
      {"name taken", FailureCode(registry.AddGauge("taken_total", "x")), err::Code::kAlreadyExists},
      {"name taken by a callback",
       FailureCode(registry.AddCallback(metrics::Type::kGauge, "taken_total", "x", [] { return 0.0; })),
       err::Code::kAlreadyExists},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.failed, c.code);
  }
  // Only the first metric was kept; colons are allowed in metric names.
  ASSERT_TRUE(registry.AddGauge("job:ok", "x", {"a_1"}));
  EXPECT_EQ(registry.Render(),
            "# HELP taken_total x\n# TYPE taken_total counter\n# HELP job:ok x\n# TYPE job:ok gauge\n");
}

// Threads that record at once lose nothing, and those that ask for the same
// label values at once get the same series.
TEST(MetricsRegistry, ConcurrentRecordingLosesNothing) {
  Registry registry;
  auto hits = registry.AddCounter("hits_total", "x", {"page"});
  auto seconds = registry.AddHistogram("seconds", "x", {1});
  ASSERT_TRUE(hits && seconds);
  constexpr int kThreads = 4, kEach = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        (*hits)->With({i % 2 ? "odd" : "even"}).Inc();
        (*seconds)->With({}).Observe(0.5);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ((*hits)->With({"odd"}).Value(), std::uint64_t{kThreads * kEach / 2});
  EXPECT_EQ((*hits)->With({"even"}).Value(), std::uint64_t{kThreads * kEach / 2});
  const auto snapshot = (*seconds)->With({}).Read();
  EXPECT_EQ(snapshot.cumulative.back(), std::uint64_t{kThreads * kEach});
  EXPECT_DOUBLE_EQ(snapshot.sum, kThreads * kEach * 0.5);
}

}  // namespace
