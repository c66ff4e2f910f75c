/*
 * Builds the two probe handlers: one answers 200 at once, the other asks Readiness on a worker and
 * answers 200 or 503.
 */
#include "ops/probes.hpp"

#include "http/reply.hpp"

namespace ops {

namespace {

boost::asio::awaitable<void> Alive(http::ResponseWriter& w) {
  http::PlainText(w, "ok", 200);
  co_return;
}

boost::asio::awaitable<void> Ready(Readiness& readiness, offload::Workers& workers, http::ResponseWriter& w) {
  bool ready = false;
  // Ready() blocks up to its limit, which would hold up everything else on an I/O thread. The flag
  // lives in this coroutine's frame, so the worker can set it while the coroutine waits.
  co_await workers.Run([&] { ready = readiness.Ready(); });
  if (ready)
    http::PlainText(w, "ready", 200);
  else
    http::Error(w, "503 Service Unavailable: the database does not answer", 503);
}

}  // namespace

http::AsyncHandler healthz() {
  return [](http::ResponseWriter& w, http::Request&) { return Alive(w); };
}

http::AsyncHandler readyz(Readiness& readiness, offload::Workers& workers) {
  // Ready takes the references as parameters, so its frame does not depend on the lambda object
  // staying alive.
  return [&readiness, &workers](http::ResponseWriter& w, http::Request&) {
    return Ready(readiness, workers, w);
  };
}

}  // namespace ops
