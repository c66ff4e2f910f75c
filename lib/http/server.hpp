#pragma once
// The HTTP/1.x server: Asio I/O on one thread per core, one coroutine per
// connection (keep-alive, HTTP/1.0 and 1.1). Handlers are coroutines on the
// connection's I/O thread: they await the database and hand blocking work
// (password hashing, Stripe) to a worker pool of their own.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "error/error.hpp"
#include "http/handler.hpp"

namespace http {

// What the server is doing now, written by the server and read by anyone.
struct ServerStats {
  std::atomic<std::int64_t> open_connections{0};
  std::atomic<std::int64_t> requests_in_flight{0};
};

struct ServerOptions {
  size_t max_header_bytes = 1 << 20;  // request line + header block; beyond: 431
  size_t max_body_bytes = 1 << 20;    // bodies beyond are not read (Request::body_too_large)
  // Input held unparsed at once: a head, a chunk line, a trailer block.
  // Never less than max_header_bytes (the head must fit); beyond: 400 (431
  // while reading the head).
  size_t max_read_buffer_bytes = (1 << 20) + (64 << 10);
  // Header fields of one request; each costs far more to keep than the few
  // bytes it takes to send. Beyond: 431.
  size_t max_header_fields = 200;
  // Chunk extensions (";name=value" after a chunk's size) of one body, all
  // together, and the trailer block after the last chunk, as sent. Nothing
  // here reads either; beyond: 400.
  size_t max_chunk_extension_bytes = 4096;
  size_t max_trailer_bytes = 8192;
  unsigned io_threads = 0;  // 0: one per core
  // Signals that stop serving gracefully: listeners close at once, idle
  // keep-alive connections close, requests in flight finish (each answered
  // with "Connection: close"). A second signal, or stop_grace running out,
  // ends serving at once. Empty: no signal is handled.
  std::vector<int> stop_signals;
  std::chrono::milliseconds stop_grace = std::chrono::seconds(20);
  // When set, the server keeps these figures current (for metrics).
  ServerStats* stats = nullptr;
};

// One address served with its own handler.
struct Listener {
  std::string addr;
  AsyncHandler handler;
};

// Binds every listener, then serves them all until accepting fails on one
// (that error) or a stop signal ends serving. Ok: stopped by a signal with
// every request finished. A stop that had to cut requests short (a second
// signal, the grace period) answers an error and leaves the handlers still
// running untouched: the caller should end the process at once, without
// destroying what they use (a worker pool would wait for them).
//
// A listener that cannot be bound is an error whose text names the
// operation, network, address and reason, e.g. "listen tcp 127.0.0.1:8080:
// bind: address already in use"; its code comes from the failing call: an
// address held by another process is kUnavailable, a malformed address or one
// that is not this machine's kInvalidArgument.
err::Result<void> Serve(std::vector<Listener> listeners, ServerOptions options = {});

}  // namespace http
