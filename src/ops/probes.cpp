#include "ops/probes.hpp"

#include "http/reply.hpp"

http::Handler healthz() {
  return [](http::ResponseWriter& w, http::Request&) { http::PlainText(w, "ok", 200); };
}

http::Handler readyz(Readiness& readiness) {
  return [&readiness](http::ResponseWriter& w, http::Request&) {
    if (readiness.Ready())
      http::PlainText(w, "ready", 200);
    else
      http::Error(w, "503 Service Unavailable: the database does not answer", 503);
  };
}
