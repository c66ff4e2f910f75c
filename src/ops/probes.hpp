#pragma once
// Health probes for the process supervisor and the load balancer. They write
// no log line (a prober asks every few seconds) and answer plain text.
#include "http/handler.hpp"
#include "ops/readiness.hpp"

// 200 whenever the process serves; touches nothing else.
http::Handler healthz();
// 200 when the database answers within the readiness limit, else 503.
http::Handler readyz(Readiness& readiness);
