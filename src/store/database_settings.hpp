#pragma once
// How every program of the site talks to PostgreSQL: the rows its settings
// table has for the database, so the server and the operator's tools agree.
#include <functional>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "flags/settings_table.hpp"

namespace store {

struct DatabaseSettings {
  std::string dsn;               // DATABASE_DSN
  bool named_statements = true;  // DATABASE_PREPARED
};

// DATABASE_PREPARED: "on" prepares each statement once per connection;
// "off" sends every statement unnamed, for a pooler in transaction mode.
err::Result<bool> ParsePrepared(std::string_view text);

// DATABASE_DSN and DATABASE_PREPARED, read into the program's settings.
// field: the settings' part for them, as field(target).
template <class Target, class Field>
flags::SettingsTable<Target> DatabaseRows(Field field) {
  return {
      {"DATABASE_DSN", "",
       "PostgreSQL to connect to, URL (postgres://...) or key=value form; the PG* variables fill what it "
       "leaves "
       "out",
       [field](std::string_view text, Target& into) -> err::Result<void> {
         field(into).dsn = std::string(text);
         return err::Ok();
       }},
      {"DATABASE_PREPARED", "on",
       "on: each statement is prepared once per connection; off: every statement goes "
       "unnamed, as a pooler in transaction mode needs",
       [field](std::string_view text, Target& into) -> err::Result<void> {
         auto named = ParsePrepared(text);
         if (!named) return err::Fail(named.error());
         field(into).named_statements = *named;
         return err::Ok();
       }},
  };
}

// What the pools call when the server refuses a statement's name, as it does
// behind a pooler in transaction mode with named statements on: a log line
// that says so and names DATABASE_PREPARED=off, at most once a minute for
// all the pools that share it.
std::function<void()> NamesRefusedWarning();

}  // namespace store
