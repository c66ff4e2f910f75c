#include "ops/metrics.hpp"

#include "pg/pool_stats.hpp"

err::Result<void> AddPoolMetrics(metrics::Registry& registry, const pg::AsyncPools& pools) {
  using metrics::Type;
  struct Entry {
    Type type;
    const char* name;
    const char* help;
    double (*read)(const pg::PoolStats&);
  };
  static constexpr Entry kEntries[] = {
      {Type::kGauge, "db_pool_connections_open", "Database connections open, idle or in use.",
       [](const pg::PoolStats& s) { return double(s.open); }},
      {Type::kGauge, "db_pool_connections_in_use", "Database connections lent to a statement.",
       [](const pg::PoolStats& s) { return double(s.in_use); }},
      {Type::kCounter, "db_pool_waits_total",
       "Statements that found every database connection in use and waited.",
       [](const pg::PoolStats& s) { return double(s.waits); }},
      {Type::kCounter, "db_pool_wait_timeouts_total",
       "Statements that gave up waiting for a database connection.",
       [](const pg::PoolStats& s) { return double(s.wait_timeouts); }},
      {Type::kCounter, "db_pool_connect_failures_total", "Database connections that could not be opened.",
       [](const pg::PoolStats& s) { return double(s.connect_failures); }},
      {Type::kCounter, "db_pool_connections_discarded_total", "Database connections dropped as broken.",
       [](const pg::PoolStats& s) { return double(s.discarded); }},
  };
  for (const Entry& e : kEntries) {
    auto added = registry.AddCallback(e.type, e.name, e.help,
                                      [&pools, read = e.read] { return read(pools.Statistics()); });
    if (!added) return added;
  }
  return err::Ok();
}

err::Result<void> AddHashingMetrics(metrics::Registry& registry, const crypto::DerivationSlots& slots) {
  using metrics::Type;
  struct Entry {
    Type type;
    const char* name;
    const char* help;
    double (*read)(const crypto::DerivationSlots::Stats&);
  };
  static constexpr Entry kEntries[] = {
      {Type::kGauge, "password_hash_running", "Password derivations running.",
       [](const crypto::DerivationSlots::Stats& s) { return double(s.running); }},
      {Type::kGauge, "password_hash_queued", "Password derivations waiting for a hashing slot.",
       [](const crypto::DerivationSlots::Stats& s) { return double(s.waiting); }},
      {Type::kCounter, "password_hash_refused_total",
       "Password derivations refused because the hashing queue was full (answered 503).",
       [](const crypto::DerivationSlots::Stats& s) { return double(s.refused); }},
      {Type::kCounter, "password_hash_derivations_total",
       "Password derivations that ran (took a hashing slot).",
       [](const crypto::DerivationSlots::Stats& s) { return double(s.derived); }},
  };
  for (const Entry& e : kEntries) {
    auto added = registry.AddCallback(e.type, e.name, e.help,
                                      [&slots, read = e.read] { return read(slots.Statistics()); });
    if (!added) return added;
  }
  return registry.AddCallback(metrics::Type::kGauge, "password_hash_slots",
                              "Password derivations that may run at once.",
                              [&slots] { return double(slots.capacity()); });
}

err::Result<void> AddServerMetrics(metrics::Registry& registry, const http::ServerStats& stats) {
  if (auto added = registry.AddCallback(metrics::Type::kGauge, "http_open_connections",
                                        "Connections open on the listeners, idle or serving a request.",
                                        [&stats] { return double(stats.open_connections.load()); });
      !added)
    return added;
  return registry.AddCallback(metrics::Type::kGauge, "http_requests_in_flight",
                              "Requests read and not yet answered.",
                              [&stats] { return double(stats.requests_in_flight.load()); });
}
