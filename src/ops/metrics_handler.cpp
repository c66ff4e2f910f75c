// The metrics listener's one page.
#include "http/reply.hpp"
#include "metrics/text.hpp"
#include "ops/metrics.hpp"

http::Handler metrics_handler(const metrics::Registry& registry) {
  return [&registry](http::ResponseWriter& w, http::Request& r) {
    if (r.path != "/metrics") {
      http::NotFound(w);
      return;
    }
    if (r.method != "GET" && r.method != "HEAD") {
      w.header().Set("Allow", "GET, HEAD");
      http::Error(w, "405 Method Not Allowed", 405);
      return;
    }
    w.header().Set("Content-Type", std::string(metrics::kContentType));
    w.Write(registry.Render());
  };
}
