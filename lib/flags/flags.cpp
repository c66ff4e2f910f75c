/*
 * Registers named flags, reads a command line into them and prints the usage list. String and Bool
 * each put a value on the heap and record a pointer to it in flags_; Parse writes through those
 * pointers, so the references handed out at registration show the parsed values. Usage prints
 * defaults kept separately as text, which parsing leaves alone.
 */
#include "flags/flags.hpp"

#include <cstdio>
#include <cstdlib>

namespace flags {

std::optional<bool> ParseBool(std::string_view text) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"})
    if (text == t) return true;
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"})
    if (text == f) return false;
  return std::nullopt;
}

std::string& FlagSet::String(const std::string& name, std::string default_value, std::string usage) {
  // Growth of the vector moves the pointers, not the strings, so references handed out earlier
  // stay valid.
  texts_.push_back(std::make_unique<std::string>(default_value));
  Flag f;
  f.usage = std::move(usage);
  f.default_text = std::move(default_value);
  f.text = texts_.back().get();
  // Registering a name again replaces its entry: the earlier reference stays valid, but Parse no
  // longer writes to it.
  flags_[name] = f;
  return *f.text;
}

bool& FlagSet::Bool(const std::string& name, bool default_value, std::string usage) {
  booleans_.push_back(std::make_unique<bool>(default_value));
  Flag f;
  f.is_bool = true;
  f.usage = std::move(usage);
  f.default_text = default_value ? "true" : "false";
  f.boolean = booleans_.back().get();
  flags_[name] = f;
  return *f.boolean;
}

namespace {

// Writes s as a double-quoted literal with the usual escapes.
std::string Quote(const std::string& s) {
  std::string out = "\"";
  // Unsigned, so that bytes from 0x80 up, as in UTF-8 text, are not taken for control characters
  // and pass unchanged.
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace

std::string FlagSet::Usage() const {
  std::string out = "Usage of " + program_ + ":\n";
  for (const auto& [name, f] : flags_) {
    std::string line = "  -" + name;
    if (!f.is_bool) line += " string";
    // A one-letter boolean fits on the same line; everything else wraps.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    line += f.usage;
    if (!f.is_bool && !f.default_text.empty()) line += " (default " + Quote(f.default_text) + ")";
    if (f.is_bool && f.default_text == "true") line += " (default true)";
    out += line + "\n";
  }
  return out + more_usage_;
}

err::Result<FlagSet::Outcome> FlagSet::Parse(const std::vector<std::string>& args) {
  auto bad = [](std::string complaint) {
    return err::Fail(err::Code::kInvalidArgument, std::move(complaint));
  };
  // Only the remaining arguments are reset; flag values from an earlier Parse persist, and a
  // failure keeps those set before it.
  rest_.clear();
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" or an empty argument counts as a non-flag too.
    if (arg.size() < 2 || arg[0] != '-') {  // first non-flag ends parsing
      rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
      break;
    }
    size_t hyphens = 1;
    if (arg[1] == '-') {
      hyphens = 2;
      if (arg.size() == 2) {  // "--" ends parsing
        rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
        break;
      }
    }
    std::string name = arg.substr(hyphens);
    if (name.empty() || name[0] == '-' || name[0] == '=') return bad("bad flag syntax: " + arg);
    bool has_value = false;
    std::string value;
    // Splits at the first '=', so "-a=b=c" gives a the value "b=c", and "-a=" gives an empty
    // value.
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      has_value = true;
    }
    auto it = flags_.find(name);
    // Help is recognised only after the lookup fails, so a program may define its own h or help
    // flag.
    if (it == flags_.end()) {
      if (name == "h" || name == "help") return Outcome::kHelp;
      return bad("flag provided but not defined: -" + name);
    }
    Flag& f = it->second;
    if (f.is_bool) {
      // The next argument is never consumed: "-v false" sets v to true, then parsing stops at
      // "false".
      if (!has_value) {
        *f.boolean = true;
      } else if (auto parsed = ParseBool(value)) {
        *f.boolean = *parsed;
      } else {
        return bad("invalid boolean value " + Quote(value) + " for -" + name + ": parse error");
      }
      continue;
    }
    if (!has_value) {
      if (i + 1 >= args.size()) return bad("flag needs an argument: -" + name);
      // Taken as it stands, even when it begins with '-' or is "--".
      value = args[++i];
    }
    *f.text = value;
  }
  return Outcome::kParsed;
}

void FlagSet::ParseOrExit(const std::vector<std::string>& args) {
  auto r = Parse(args);
  if (r && *r == Outcome::kParsed) return;
  std::string out;
  if (!r) out = r.error().text() + "\n";
  out += Usage();
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
  // A result that holds a value here can only be kHelp.
  std::exit(r ? 0 : 2);
}

}  // namespace flags
