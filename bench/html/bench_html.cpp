// What rendering a page costs: reading the layout and the home page, as every
// request does, parsing them (a request only when their bytes changed) and
// executing them, next to only reading the two files.
#include <benchmark/benchmark.h>

#include <string>

#include "html/parse_cache.hpp"
#include "html/sources.hpp"
#include "html/template.hpp"

namespace {

const std::string kBase = std::string(SITE_ROOT) + "/ui/base.html";
const std::string kIndex = std::string(SITE_ROOT) + "/ui/index.html";

nlohmann::json SignedIn() {
  return {{"AuthenticatedUser", 7},
          {"FormErrors", nullptr},
          {"Account",
           {{"ID", 7},
            {"Username", "ann"},
            {"Password", "$argon2id$v=19$m=65536,t=1,p=2$c2FsdA$aGFzaA"},
            {"Color", 0},
            {"Firstname", "Ann"},
            {"Lastname", "Lee"},
            {"Email", "ann@example.com"},
            {"Created", "2024-05-01 10:00:00 +0000"},
            {"StripeID", "cus_123"}}},
          {"Prices", nlohmann::json::array()},
          {"ClientSecret", ""},
          {"ActiveSubscription", true}};
}

void BM_ReadOnly(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto sources = html::ReadSources({kBase, kIndex});
    if (!sources) {
      state.SkipWithError(sources.error().text().c_str());
      break;
    }
    for (const auto& [name, text] : *sources) bytes += text.size();
    benchmark::DoNotOptimize(sources);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_ReadOnly);

// Gets the page's set from load at every round, then executes it.
template <class Load>
void LoadAndExecute(benchmark::State& state, Load load) {
  const nlohmann::json data = SignedIn();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto set = load();
    if (!set) {
      state.SkipWithError(set.error().text().c_str());
      break;
    }
    auto page = set->Execute(data);
    if (!page) {
      state.SkipWithError(page.error().text().c_str());
      break;
    }
    bytes += page->size();
    benchmark::DoNotOptimize(page);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_ReadParseExecute(benchmark::State& state) {
  LoadAndExecute(state, [] { return html::ParseFiles({kBase, kIndex}); });
}
BENCHMARK(BM_ReadParseExecute);

// What a page request pays: both files read and compared with the bytes of the
// kept parse, which is reused, then executed.
void BM_ReadCachedExecute(benchmark::State& state) {
  html::ParseCache cache;
  LoadAndExecute(state, [&cache] { return cache.ParseFiles({kBase, kIndex}); });
}
BENCHMARK(BM_ReadCachedExecute);

// Execution alone, for a set parsed once: the share of the per-request cost
// that caching parsed templates could never remove.
void BM_ExecuteOnly(benchmark::State& state) {
  const nlohmann::json data = SignedIn();
  auto set = html::ParseFiles({kBase, kIndex});
  if (!set) {
    state.SkipWithError(set.error().text().c_str());
    return;
  }
  for (auto _ : state) {
    auto page = set->Execute(data);
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_ExecuteOnly);

}  // namespace

BENCHMARK_MAIN();
