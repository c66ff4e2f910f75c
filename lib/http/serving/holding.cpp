/*
 * Connections report what they hold, the shared sum moves by the difference, and passing the bound
 * starts a cut on each I/O thread.
 */
#include "http/serving/holding.hpp"

#include <cstdint>

namespace http::serving {

namespace {

bool OverBound(const Shared& s) {
  return static_cast<size_t>(s.stats.buffered_request_bytes.load(std::memory_order_relaxed)) >
         s.options.max_buffered_bytes;
}

}  // namespace

void Hold(Connection& c, Shared& s, size_t now_held) {
  s.stats.buffered_request_bytes.fetch_add(
      static_cast<std::int64_t>(now_held) - static_cast<std::int64_t>(c.held), std::memory_order_relaxed);
  c.held = now_held;
  // The exchange lets one caller through until the round ends, so the Hold inside ShedHeads starts
  // no second round.
  if (OverBound(s) && s.shed_heads && !s.shedding.exchange(true)) s.shed_heads();
}

void ShedHeads(IoThread& thread, Shared& s) {
  while (OverBound(s)) {
    // Heads first, then bodies being read.
    Connection* largest = nullptr;
    for (Connection* c : thread.connections) {
      if (c->shed || c->held == 0) continue;
      // A 10-byte head goes before a 1 MB body; size decides between equals.
      if (!largest || (c->in_head && !largest->in_head) ||
          (c->in_head == largest->in_head && c->held > largest->held))
        largest = c;
    }
    if (!largest) return;
    largest->shed = true;
    Hold(*largest, s, 0);
    boost::system::error_code ignored;
    largest->sock.cancel(ignored);
  }
}

}  // namespace http::serving
