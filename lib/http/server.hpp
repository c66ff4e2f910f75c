#pragma once
// The HTTP/1.x server: Asio I/O on one thread per core, one coroutine per
// connection (keep-alive, HTTP/1.0 and 1.1), handlers run on a bounded worker
// pool because they block (database, Stripe, password hashing).
#include <cstddef>
#include <functional>
#include <string>

#include "error/error.hpp"
#include "http/handler.hpp"

namespace http {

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
  // Handlers running at once. They mostly wait on the database, whose pool
  // holds as many connections: more threads than that only queue on the pool,
  // and each extra sleeping thread costs a wake-up per request.
  unsigned worker_threads = 16;
  // Requests whose handling never blocks (static files) may skip the worker
  // pool and run on the I/O thread that read them; the route table knows
  // which (Router::RunsInline). Unset: every request goes to the workers.
  std::function<bool(const Request&)> runs_inline;
};

// Binds addr ("host:port") and serves until the listener fails, so it returns
// only an error. Its text names the operation, network, address and reason,
// e.g. "listen tcp 127.0.0.1:8080: bind: address already in use"; its code
// comes from the failing call: an address held by another process is
// kUnavailable, a malformed address or one that is not this machine's
// kInvalidArgument.
err::Error ListenAndServe(const std::string& addr, Handler handler, ServerOptions options = {});

}  // namespace http
