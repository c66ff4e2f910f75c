#pragma once
// Health probes for the process supervisor and the load balancer. They write
// no log line (a prober asks every few seconds) and answer plain text.
#include "http/handler.hpp"
#include "offload/workers.hpp"
#include "ops/readiness.hpp"

namespace ops {

// 200 whenever the process serves; touches nothing else.
http::AsyncHandler healthz();
// 200 when the database answers within the readiness limit, else 503. The
// check waits, so it waits on one of the workers, which must outlive the handler.
http::AsyncHandler readyz(Readiness& readiness, offload::Workers& workers);

}  // namespace ops
