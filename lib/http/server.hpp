#pragma once
// The HTTP/1.x server: Asio I/O on one thread per core, one coroutine per
// connection (keep-alive, HTTP/1.0 and 1.1). Handlers are coroutines on the
// connection's I/O thread: they await the database and hand blocking work
// (password hashing, Stripe) to a worker pool of their own.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "error/error.hpp"
#include "http/handler.hpp"
#include "http/ip_address.hpp"

namespace http {

// What the server is doing now, written by the server and read by anyone.
struct ServerStats {
  std::atomic<std::int64_t> open_connections{0};
  std::atomic<std::int64_t> requests_in_flight{0};
  // Connections closed as soon as accepted: the listener at its limit, or
  // their client at its own (max_connections_per_client).
  std::atomic<std::int64_t> refused_connections{0};
  std::atomic<std::int64_t> refused_client_connections{0};
  // Memory held for request bytes unparsed or as bodies being read (the
  // buffers' sizes), all connections together.
  std::atomic<std::int64_t> buffered_request_bytes{0};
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
  unsigned io_threads = 0;  // 0: one per processor the process may run on
  // Time limits, so that a connection making no progress does not hold the
  // server. A new connection that sends nothing closes after
  // first_request_timeout, one kept alive after idle_timeout. A head must be
  // complete within head_timeout of its first byte (beyond: 408, then the
  // connection closes); a body (max_body_bytes at most) within body_timeout
  // of its head (beyond: the connection closes and no handler runs).
  std::chrono::milliseconds first_request_timeout = std::chrono::seconds(30);
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(120);
  std::chrono::milliseconds head_timeout = std::chrono::seconds(30);
  std::chrono::milliseconds body_timeout = std::chrono::seconds(60);
  // An answer the client has not taken whole within write_timeout closes the
  // connection, so a client that sends requests and never reads the answers
  // does not hold it.
  std::chrono::milliseconds write_timeout = std::chrono::seconds(60);
  // Bytes of answers the kernel keeps for one connection while the client
  // does not read them (its send buffer; Linux doubles it for bookkeeping):
  // the next answer waits for room, and then for write_timeout.
  size_t max_unread_answer_bytes = size_t{128} << 10;
  // Connections open at once on the listeners that are not reserved; beyond
  // it a new one closes at once (ServerStats::refused_connections). Never more
  // than the descriptor limit leaves after a reserve for everything else.
  size_t max_connections = 10000;
  // Connections one client (an address, an IPv6 /64: see ClientKey) may hold
  // open at once on those listeners, so that it cannot take every place;
  // beyond it a new one closes at once (ServerStats::refused_client_connections).
  // Peers in unlimited_clients (proxies, which speak for many) have no such limit.
  size_t max_connections_per_client = 256;
  AddressRanges unlimited_clients;
  // Memory held for request bytes unparsed or as bodies being read (the
  // buffers' sizes, not only the bytes in them), across all connections;
  // beyond it the largest unfinished heads are closed first.
  size_t max_buffered_bytes = size_t{256} << 20;
  // Signals that stop serving gracefully: listeners close at once, idle
  // keep-alive connections close, requests in flight finish (each answered
  // with "Connection: close"). A second signal, or stop_grace running out,
  // ends serving at once. Empty: no signal is handled.
  std::vector<int> stop_signals;
  std::chrono::milliseconds stop_grace = std::chrono::seconds(20);
  // When set, the server keeps these figures current (for metrics).
  ServerStats* stats = nullptr;
  // When set, run once a second on an I/O thread while serving, where the
  // server gives free memory back: the application gives back its own (it
  // must not block for long).
  std::function<void()> give_back_memory;
  // Descriptors every I/O thread's loop watches while serving (a template
  // cache's change notices): when one is readable, its callback runs on each
  // I/O thread, in the same turn of its loop as the requests that came
  // after. The callback must read what is queued; the descriptor stays the
  // caller's.
  struct Watch {
    int fd = -1;
    std::function<void()> readable;
  };
  std::vector<Watch> watches;
};

// One address served with its own handler.
struct Listener {
  std::string addr;
  AsyncHandler handler;
  // For operators (metrics, probes): not counted against max_connections but
  // held to a small limit of its own, so it still answers when the public
  // listeners are full.
  bool reserved = false;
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
