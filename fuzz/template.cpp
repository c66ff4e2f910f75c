// The template parser and executor. The input is a layout and, after the
// first NUL byte, a page whose blocks replace the layout's. Parsed sets are
// executed with a small data value whose texts carry markup: escaping must
// keep every byte of that markup out of the output as raw text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "check.hpp"
#include "html/template.hpp"

namespace {

// What no escaping may emit as is; "zq" keeps the marker recognisable.
constexpr std::string_view kMarker = "zq<'\"&>zq";

const nlohmann::json& Data() {
  static const nlohmann::json data = {
      {"A", kMarker},
      {"U", std::string("javascript:") + std::string(kMarker)},
      {"N", 42},
      {"F", -0.5},
      {"B", true},
      {"Z", nullptr},
      {"L", {kMarker, 1, false}},
      {"M", {{"k", kMarker}, {"e", ""}, {"l", nlohmann::json::array({1, 2})}}},
  };
  return data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  std::vector<std::pair<std::string, std::string>> sources{{"base.html", std::string(input.substr(0, nul))}};
  if (nul != std::string_view::npos) sources.emplace_back("page.html", std::string(input.substr(nul + 1)));

  auto set = html::Parse(sources);
  if (!set) {
    FUZZ_CHECK(set.error().text().starts_with("template: "), "errors name the engine");
    return 0;
  }
  FUZZ_CHECK(set->Name() == "base.html", "a set is named after its layout");
  auto out = set->Execute(Data());
  if (!out) {
    FUZZ_CHECK(out.error().text().starts_with("template: "), "errors name the engine");
    return 0;
  }
  auto again = set->Execute(Data());
  FUZZ_CHECK(again && *again == *out, "execution is repeatable");
  if (input.find("zq") == std::string_view::npos)
    FUZZ_CHECK(out->find(kMarker) == std::string::npos, "markup in data never reaches the page raw");
  return 0;
}
