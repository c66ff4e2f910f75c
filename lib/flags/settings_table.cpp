/*
 * Formats the help for environment settings and checks two shapes of setting text, a bounded whole
 * number and an HTTP URL.
 */
#include "flags/settings_table.hpp"

#include <charconv>

namespace flags {

std::string EnvironmentUsage(const std::vector<SettingHelp>& rows) {
  std::string out = "Environment:\n";
  for (const SettingHelp& row : rows) {
    out += "  ";
    out += row.name;
    if (!row.default_value.empty()) {
      out += " (default ";
      out += row.default_value;
      out += ")";
    }
    out += "\n    \t";
    out += row.help;
    out += "\n";
  }
  return out;
}

err::Result<long long> WholeNumber(std::string_view text, long long lo, long long hi) {
  long long n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // Conversion stops at the first character that does not fit, so the end check refuses "12x";
  // empty or overflowing text sets ec.
  if (ec != std::errc() || end != text.data() + text.size() || n < lo || n > hi)
    return err::Fail(err::Code::kInvalidArgument, "must be a whole number from " + std::to_string(lo) +
                                                      " to " + std::to_string(hi) + ", not \"" +
                                                      std::string(text) + "\"");
  return n;
}

bool IsHttpUrl(std::string_view text) {
  const size_t host = text.starts_with("https://") ? 8 : text.starts_with("http://") ? 7 : 0;
  return host != 0 && text.size() > host;
}

}  // namespace flags
