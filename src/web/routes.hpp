#pragma once
// The route table and the chain every request passes on its way to it.
#include "http/router.hpp"
#include "offload/workers.hpp"
#include "ops/readiness.hpp"
#include "ops/request_metrics.hpp"
#include "web/app.hpp"

namespace web {

// Every page, the files and the probes. The handlers keep references to the
// arguments, which must outlive the table.
http::Router SiteRoutes(const App& app, ops::Readiness& readiness, offload::Workers& workers);

// The route is matched once; then the metrics, the log line, the security
// headers (with hsts, Strict-Transport-Security too), the refusal of
// cross-site posts, and the route's handler. The table and the metrics must
// outlive the chain.
http::AsyncHandler RequestChain(const http::Router& routes, const ops::RequestMetrics& metrics, bool hsts);

}  // namespace web
