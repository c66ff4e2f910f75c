#pragma once
// The metrics read from the figures other layers keep, at each scrape, and
// the metrics listener's handler.
#include "crypto/derivation_slots.hpp"
#include "error/error.hpp"
#include "http/handler.hpp"
#include "metrics/registry.hpp"
#include "pg/pool.hpp"

// db_pool_*: connections open and in use, waits, time-outs, failures.
err::Result<void> AddPoolMetrics(metrics::Registry& registry, const pg::Pool& pool);
// password_hash_*: derivations running and queued, refusals, slots.
err::Result<void> AddHashingMetrics(metrics::Registry& registry, const crypto::DerivationSlots& slots);

// GET (or HEAD) /metrics answers the registry's exposition; other paths 404,
// other methods 405.
http::Handler metrics_handler(const metrics::Registry& registry);
