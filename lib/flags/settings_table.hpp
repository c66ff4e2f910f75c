#pragma once
// Settings read from the environment through one table: each row names a
// variable, its default, a line of help and how its text is read. A program
// reads all of its rows in one place, at start-up; a malformed value is one
// error that names the variable, and the help lists every row.
//
//   flags::SettingsTable<Settings> table = {
//       {"MAX_CONNECTIONS", "10000", "connections open at once",
//        [](std::string_view text, Settings& s) { ... }},
//   };
//   Settings settings;
//   if (auto read = flags::ReadEnvironment(table, settings); !read) Fatal(read.error().text());
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "flags/environment.hpp"

namespace flags {

template <class Target>
struct Setting {
  std::string name;
  std::string default_value;  // read when the variable is unset or empty
  std::string help;
  // Reads the text into the target; the error's text says what the value must be.
  std::function<err::Result<void>(std::string_view text, Target& into)> read;
};

template <class Target>
using SettingsTable = std::vector<Setting<Target>>;

// "NAME: <what it must be>" for the first row whose text does not read.
template <class Target>
err::Result<void> ReadEnvironment(const SettingsTable<Target>& table, Target& into) {
  for (const Setting<Target>& row : table) {
    std::string text = Env(row.name.c_str());
    if (text.empty()) text = row.default_value;
    if (auto read = row.read(text, into); !read)
      return err::Fail(err::Code::kInvalidArgument, row.name + ": " + read.error().text());
  }
  return err::Ok();
}

// The lines of help for the rows: "Environment:", then per row its name,
// its default when it has one, and its help.
struct SettingHelp {
  std::string_view name, default_value, help;
};
std::string EnvironmentUsage(const std::vector<SettingHelp>& rows);

template <class Target>
std::string EnvironmentUsage(const SettingsTable<Target>& table) {
  std::vector<SettingHelp> rows;
  for (const Setting<Target>& row : table) rows.push_back({row.name, row.default_value, row.help});
  return EnvironmentUsage(rows);
}

// A whole number from lo to hi, or an error saying so.
err::Result<long long> WholeNumber(std::string_view text, long long lo, long long hi);

// Whether text begins http:// or https:// with something after it: the
// shape every URL setting must have before its own checks.
bool IsHttpUrl(std::string_view text);

}  // namespace flags
