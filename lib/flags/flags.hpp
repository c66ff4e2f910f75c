#pragma once
// Command-line flags: "-name value", "-name=value", "--name" forms; boolean
// flags take no separate value. Parsing stops at the first non-flag argument
// or after "--". "-h"/"-help" ask for the usage list.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"

namespace flags {

class FlagSet {
 public:
  explicit FlagSet(std::string program) : program_(std::move(program)) {}

  // The returned references stay valid for the life of the set.
  std::string& String(const std::string& name, std::string default_value, std::string usage);
  bool& Bool(const std::string& name, bool default_value, std::string usage);

  // What a command line that parses asks for: to run, or the usage list.
  enum class Outcome { kParsed, kHelp };
  // A bad command line fails with kInvalidArgument; the error's text is one
  // line naming the offending flag ("flag provided but not defined: -x").
  err::Result<Outcome> Parse(const std::vector<std::string>& args);

  // The arguments after the flags (and after a "--" that ended them), as the
  // last Parse left them.
  const std::vector<std::string>& Args() const { return rest_; }

  // "Usage of <program>:" and one entry per flag in name order, then what
  // was added to it (the environment's settings, say).
  std::string Usage() const;
  void AddToUsage(std::string text) { more_usage_ += std::move(text); }

  // Parses and acts as a command-line program should: usage on standard error
  // and exit 0 for help, complaint plus usage and exit 2 for a bad command line.
  void ParseOrExit(const std::vector<std::string>& args);

 private:
  struct Flag {
    bool is_bool = false;
    std::string usage;
    std::string default_text;
    std::string* text = nullptr;
    bool* boolean = nullptr;
  };
  std::string program_;
  std::map<std::string, Flag> flags_;  // ordered by name, as the usage lists them
  std::vector<std::unique_ptr<std::string>> texts_;
  std::vector<std::unique_ptr<bool>> booleans_;
  std::vector<std::string> rest_;
  std::string more_usage_;
};

// Parses the boolean spellings a flag accepts (1, t, T, TRUE, true, True, and
// the false ones); empty for any other text.
std::optional<bool> ParseBool(std::string_view text);

}  // namespace flags
