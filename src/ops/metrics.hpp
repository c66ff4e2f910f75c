#pragma once
// The metrics read from the figures other layers keep, at each scrape, and
// the metrics listener's handler.
#include "crypto/derivation_slots.hpp"
#include "error/error.hpp"
#include "http/handler.hpp"
#include "http/server.hpp"
#include "metrics/registry.hpp"
#include "offload/workers.hpp"
#include "ops/readiness.hpp"
#include "pg/async_pools.hpp"

namespace ops {

// db_pool_*: connections open and in use, waits, time-outs, failures, over
// the pools of every I/O thread.
err::Result<void> AddPoolMetrics(metrics::Registry& registry, const pg::AsyncPools& pools);
// password_hash_*: derivations running and queued, refusals, slots.
err::Result<void> AddHashingMetrics(metrics::Registry& registry, const crypto::DerivationSlots& slots);

// http_open_connections, http_requests_in_flight and
// http_connections_refused_total, as the server counts them.
err::Result<void> AddServerMetrics(metrics::Registry& registry, const http::ServerStats& stats);

// GET (or HEAD) /metrics answers the registry's exposition; /healthz and
// /readyz the probes, as on the public listener; other paths 404, other
// methods 405.
http::AsyncHandler metrics_handler(const metrics::Registry& registry, Readiness& readiness,
                                   offload::Workers& workers);

}  // namespace ops
