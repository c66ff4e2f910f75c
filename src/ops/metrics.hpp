#pragma once
// The metrics read from the figures other layers keep, at each scrape, and
// the metrics listener's handler.
#include "crypto/derivation_slots.hpp"
#include "error/error.hpp"
#include "http/handler.hpp"
#include "http/server.hpp"
#include "metrics/registry.hpp"
#include "pg/async_pools.hpp"

namespace ops {

// db_pool_*: connections open and in use, waits, time-outs, failures, over
// the pools of every I/O thread.
err::Result<void> AddPoolMetrics(metrics::Registry& registry, const pg::AsyncPools& pools);
// password_hash_*: derivations running and queued, refusals, slots.
err::Result<void> AddHashingMetrics(metrics::Registry& registry, const crypto::DerivationSlots& slots);

// http_open_connections and http_requests_in_flight, as the server counts them.
err::Result<void> AddServerMetrics(metrics::Registry& registry, const http::ServerStats& stats);

// GET (or HEAD) /metrics answers the registry's exposition; other paths 404,
// other methods 405.
http::AsyncHandler metrics_handler(const metrics::Registry& registry);

}  // namespace ops
