#pragma once
// The pieces of the Prometheus text exposition format (version 0.0.4) that
// need escaping or a fixed spelling, and the rules names must follow.
#include <cstdint>
#include <string>
#include <string_view>

namespace metrics {

// The Content-Type of a scrape's answer.
inline constexpr std::string_view kContentType = "text/plain; version=0.0.4; charset=utf-8";

// A label value between its double quotes: backslash, double quote and line
// feed escaped as \\, \" and \n; every other byte as it is.
void AppendLabelValue(std::string& out, std::string_view value);
// A HELP line's text: backslash and line feed escaped as \\ and \n.
void AppendHelp(std::string& out, std::string_view help);
// A sample value or bucket bound: the shortest text that reads back as the
// same double, with +Inf, -Inf and NaN spelled as the format wants them.
void AppendValue(std::string& out, double value);
void AppendValue(std::string& out, std::uint64_t value);

// [a-zA-Z_:][a-zA-Z0-9_:]*
bool ValidMetricName(std::string_view name);
// [a-zA-Z_][a-zA-Z0-9_]*, not starting with "__" (reserved for Prometheus).
bool ValidLabelName(std::string_view name);

}  // namespace metrics
