#include "text/browser.hpp"

#include <array>
#include <utility>

namespace text {

namespace {

// The first entry whose mark the header contains names it; order matters,
// since browsers name the ones they descend from (Edge says Chrome and
// Safari, Chrome says Safari).
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kBrowsers{{
    {"Edg/", "Edge"},
    {"OPR/", "Opera"},
    {"SamsungBrowser/", "Samsung Internet"},
    {"Firefox/", "Firefox"},
    {"FxiOS/", "Firefox"},
    {"CriOS/", "Chrome"},
    {"Chrome/", "Chrome"},
    {"Safari/", "Safari"},
}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kSystems{{
    {"iPhone", "iPhone"},
    {"iPad", "iPad"},
    {"Android", "Android"},
    {"CrOS", "ChromeOS"},
    {"Windows", "Windows"},
    {"Mac OS X", "macOS"},
    {"Macintosh", "macOS"},
    {"Linux", "Linux"},
    {"PlayStation", "PlayStation"},
}};

template <size_t N>
std::string_view Find(std::string_view header,
                      const std::array<std::pair<std::string_view, std::string_view>, N>& marks,
                      std::string_view unknown) {
  for (const auto& [mark, name] : marks)
    if (header.find(mark) != std::string_view::npos) return name;
  return unknown;
}

}  // namespace

std::string DescribeBrowser(std::string_view user_agent) {
  const std::string_view header = user_agent.substr(0, 512);
  std::string out(Find(header, kBrowsers, "An unknown browser"));
  out += " on ";
  out += Find(header, kSystems, "an unknown system");
  return out;
}

}  // namespace text
