/*
 * Runs argument lists through a flag set with two text flags and one switch, and checks the parsed
 * values, the leftover words, the error texts and the usage text. ParseArgs builds a fresh set for
 * each table row, so no value carries over from one row to the next. The two tables divide the
 * outcomes: one holds lists that parse, the other holds requests for help and rejected input.
 */
#include "flags/flags.hpp"

#include <gtest/gtest.h>

namespace {

// Holds copies of everything a test looks at, because the flag set itself ends with ParseArgs.
struct Parsed {
  err::Result<flags::FlagSet::Outcome> result;
  std::string addr;
  bool production;
  std::vector<std::string> rest;
};

Parsed ParseArgs(std::vector<std::string> args) {
  flags::FlagSet set("./server");
  // This must stay a reference: Parse stores the result through it, and a copy taken here would
  // keep the default whatever the arguments say.
  std::string& addr = set.String("addr", "127.0.0.1:8080", "HTTP network addr");
  set.String("prodaddr", "127.0.0.1:4000", "HTTP network addr");
  bool& production = set.Bool("production", false, "Whether to use production port and TLS");
  auto r = set.Parse(args);
  return {r, addr, production, set.Args()};
}

TEST(FlagSet, AcceptedForms) {
  using O = flags::FlagSet::Outcome;
  // Rows that leave out the last member get an empty rest, so they also check that no words were
  // left over.
  struct Case {
    std::vector<std::string> args;
    std::string addr;
    bool production;
    std::vector<std::string> rest;  // what follows the flags
  } cases[] = {
      {{}, "127.0.0.1:8080", false},
      {{"-addr", ":9"}, ":9", false},
      {{"--addr=:9"}, ":9", false},
      {{"-addr=a=b"}, "a=b", false},
      {{"-addr", "-production"}, "-production", false},  // a text flag takes the next word whatever it is
      {{"-production"}, "127.0.0.1:8080", true},
      {{"--production=false"}, "127.0.0.1:8080", false},
      {{"-production=T", "-addr", "x"}, "x", true},
      // "false" is the first non-flag: parsing stops
      {{"-production", "false"}, "127.0.0.1:8080", true, {"false"}},
      {{"--", "-addr", "x"}, "127.0.0.1:8080", false, {"-addr", "x"}},
      {{"-", "-addr", "x"}, "127.0.0.1:8080", false, {"-", "-addr", "x"}},
      {{"extra", "-bogus"}, "127.0.0.1:8080", false, {"extra", "-bogus"}},
      {{"-addr", "a", "-addr", "b"}, "b", false},
  };
  for (const auto& c : cases) {
    Parsed p = ParseArgs(c.args);
    // Stops before the result is dereferenced, since a failed one holds no outcome.
    ASSERT_TRUE(p.result) << ::testing::PrintToString(c.args) << ": " << p.result.error().text();
    EXPECT_EQ(*p.result, O::kParsed) << ::testing::PrintToString(c.args);
    EXPECT_EQ(p.addr, c.addr) << ::testing::PrintToString(c.args);
    EXPECT_EQ(p.production, c.production) << ::testing::PrintToString(c.args);
    EXPECT_EQ(p.rest, c.rest) << ::testing::PrintToString(c.args);
  }
}

TEST(FlagSet, Complaints) {
  struct Case {
    std::vector<std::string> args;
    std::string complaint;  // empty: the usage is asked for
  } cases[] = {
      {{"-h"}, ""},
      {{"--help"}, ""},
      {{"-help=1"}, ""},
      {{"-bogus"}, "flag provided but not defined: -bogus"},
      {{"-addr"}, "flag needs an argument: -addr"},
      {{"-production=maybe"}, "invalid boolean value \"maybe\" for -production: parse error"},
      {{"---addr"}, "bad flag syntax: ---addr"},
      {{"-=x"}, "bad flag syntax: -=x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Parsed p = ParseArgs(c.args);
    // Asking for help counts as a successful parse with its own outcome, so these rows expect a
    // value and not an error. Even "-help=1" takes this path.
    if (c.complaint.empty()) {
      ASSERT_TRUE(p.result) << p.result.error().text();
      EXPECT_EQ(*p.result, flags::FlagSet::Outcome::kHelp);
    } else {
      ASSERT_FALSE(p.result);
      EXPECT_EQ(p.result.error().code(), err::Code::kInvalidArgument);
      EXPECT_EQ(p.result.error().text(), c.complaint);
    }
  }
}

// The flags are registered as prodaddr, production, addr but must be listed as addr, prodaddr,
// production. The last two share "prod" and are ordered by their fifth letter, 'a' before 'u'. The
// switch shows neither a type word nor its false default.
TEST(FlagSet, UsageListsFlagsByName) {
  flags::FlagSet set("./server");
  set.String("prodaddr", "127.0.0.1:4000", "HTTP network addr");
  set.Bool("production", false, "Whether to use production port and TLS");
  set.String("addr", "127.0.0.1:8080", "HTTP network addr");
  EXPECT_EQ(set.Usage(),
            "Usage of ./server:\n"
            "  -addr string\n"
            "    \tHTTP network addr (default \"127.0.0.1:8080\")\n"
            "  -prodaddr string\n"
            "    \tHTTP network addr (default \"127.0.0.1:4000\")\n"
            "  -production\n"
            "    \tWhether to use production port and TLS\n");
}

}  // namespace
