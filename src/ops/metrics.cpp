/*
 * Exposes the figures of the database pools, the password hashing slots and the HTTP server as
 * metrics. Each function registers callbacks that read their source whenever the registry calls
 * them, so no figure is copied at start-up. The callbacks hold references: pools, slots and server
 * statistics must outlive the registry's use of them. Registration stops at the first error and
 * returns it, and metrics added before that are not taken back.
 */
#include "ops/metrics.hpp"

#include <cstddef>

#include "pg/pool_stats.hpp"

namespace ops {

namespace {

// A metric read from one field of a layer's statistics.
template <typename Stats>
struct StatsMetric {
  // A gauge is for a value that can fall again, such as open connections; a counter is for a total
  // that only grows.
  metrics::Type type;
  const char* name;
  const char* help;
  // A plain function pointer is enough, as the readers capture nothing, and it lets the tables be
  // constexpr.
  double (*read)(const Stats&);
};

// Registers each metric of the table; every scrape reads a fresh copy of the
// source's statistics.
template <typename Source, typename Stats, std::size_t N>
err::Result<void> AddStatsMetrics(metrics::Registry& registry, const Source& source,
                                  const StatsMetric<Stats> (&table)[N]) {
  // The table is taken by reference to an array, so its length N is deduced and a new row needs no
  // count to be updated.
  for (const StatsMetric<Stats>& m : table) {
    // The reader is copied into the callback, while the source is held by reference. Each callback
    // takes its own snapshot, so two metrics of one scrape, such as open and in use, may come from
    // slightly different moments.
    auto added = registry.AddCallback(m.type, m.name, m.help,
                                      [&source, read = m.read] { return read(source.Statistics()); });
    if (!added) return added;
  }
  return err::Ok();
}

}  // namespace

// Covers the pools through the one PoolStats value that pools.Statistics() returns, so all of
// these metrics carry no label for a single pool.
err::Result<void> AddPoolMetrics(metrics::Registry& registry, const pg::AsyncPools& pools) {
  using metrics::Type;
  static constexpr StatsMetric<pg::PoolStats> kEntries[] = {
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
  return AddStatsMetrics(registry, pools, kEntries);
}

// Running and waiting are gauges, as they fall when work ends; refused and derived are totals
// since the counting began.
err::Result<void> AddHashingMetrics(metrics::Registry& registry, const crypto::DerivationSlots& slots) {
  using metrics::Type;
  static constexpr StatsMetric<crypto::DerivationSlots::Stats> kEntries[] = {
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
  if (auto added = AddStatsMetrics(registry, slots, kEntries); !added) return added;
  // The number of slots is not part of the statistics but comes from capacity(), so it cannot be a
  // row of the table and is registered by itself.
  return registry.AddCallback(metrics::Type::kGauge, "password_hash_slots",
                              "Password derivations that may run at once.",
                              [&slots] { return double(slots.capacity()); });
}

// These figures are read straight from the server's live counters and not from a snapshot, so each
// callback loads its own value at the moment it runs.
err::Result<void> AddServerMetrics(metrics::Registry& registry, const http::ServerStats& stats) {
  if (auto added = registry.AddCallback(metrics::Type::kGauge, "http_open_connections",
                                        "Connections open on the listeners, idle or serving a request.",
                                        [&stats] { return double(stats.open_connections.load()); });
      !added)
    return added;
  if (auto added = registry.AddCallback(metrics::Type::kGauge, "http_requests_in_flight",
                                        "Requests read and not yet answered.",
                                        [&stats] { return double(stats.requests_in_flight.load()); });
      !added)
    return added;
  // Both reasons share one metric name and differ only in the "reason" label, so they can be
  // summed or told apart when queried. Each label value has its own counter behind it.
  return registry.AddCallbacks(
      metrics::Type::kCounter, "http_connections_refused_total",
      "Connections closed as soon as accepted, by reason: the listener had its most open (listener_full), or "
      "their client had (client_limit).",
      "reason",
      {{"listener_full", [&stats] { return double(stats.refused_connections.load()); }},
       {"client_limit", [&stats] { return double(stats.refused_client_connections.load()); }}});
}

}  // namespace ops
