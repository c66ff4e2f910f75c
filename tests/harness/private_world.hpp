#pragma once
// Sites whose database is a PostgreSQL server of the test's own: free to stop
// and start, or reached through a relay that can go silent.
#include <memory>
#include <string>

#include "harness/world.hpp"
#include "pg/conninfo.hpp"
#include "support/relay.hpp"
#include "support/testdb.hpp"

namespace harness {

// A site whose database is a PostgreSQL of the test's own, free to stop.
struct PrivateWorld {
  testdb::PrivateServer pg;
  std::unique_ptr<World> world;

  PrivateWorld() {
    if (pg.Skipped() || !pg.Error().empty()) return;
    world = std::make_unique<World>(Env{{"DATABASE_DSN", pg.Dsn()}});
  }
  // Why the test cannot run here; empty when it can.
  std::string Missing() const {
    if (pg.Skipped()) return "no PostgreSQL server binaries";
    return "";
  }
};

#define REQUIRE_PRIVATE_WORLD(pw)                                 \
  do {                                                            \
    if (!(pw).Missing().empty()) GTEST_SKIP() << (pw).Missing();  \
    ASSERT_EQ((pw).pg.Error(), "");                               \
    if ((pw).world->skipped()) GTEST_SKIP() << (pw).world->why(); \
    ASSERT_TRUE((pw).world->ready()) << (pw).world->why();        \
  } while (0)

// A site whose database is a PostgreSQL of the test's own, reached through a
// relay that can stall: the path goes silent without closing, as a dropped
// route or a hung server would make it.
struct RelayedWorld {
  testdb::PrivateServer pg;
  std::unique_ptr<testsupport::Relay> relay;
  std::unique_ptr<World> world;

  RelayedWorld() {
    if (pg.Skipped() || !pg.Error().empty()) return;
    auto direct = pg::ParseConnString(pg.Dsn());
    if (!direct) return;
    relay = std::make_unique<testsupport::Relay>(*direct->Find("host"), std::stoi(*direct->Find("port")));
    // The server's own time limits apply: none is set here.
    world = std::make_unique<World>(
        Env{{"DATABASE_DSN", pg.Dsn() + "&host=127.0.0.1&port=" + std::to_string(relay->port())}});
  }
  std::string Missing() const {
    if (pg.Skipped()) return "no PostgreSQL server binaries";
    return "";
  }
};

#define REQUIRE_RELAYED_WORLD(rw)                                                             \
  do {                                                                                        \
    if (!(rw).Missing().empty()) GTEST_SKIP() << (rw).Missing();                              \
    ASSERT_EQ((rw).pg.Error(), "");                                                           \
    ASSERT_TRUE((rw).relay != nullptr && (rw).relay->Error().empty()) << "the relay listens"; \
    REQUIRE_PRIVATE_WORLD(rw);                                                                \
  } while (0)

}  // namespace harness
