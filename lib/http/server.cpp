#include <utility>  // before Asio (Boost 1.74)

#include "http/server.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <array>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <exception>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_set>
#include <vector>

#include "http/date.hpp"
#include "http/drain.hpp"
#include "http/reply.hpp"
#include "http/request_parser.hpp"
#include "http/sniff.hpp"
#include "http/status.hpp"
#include "http/transfer_coding.hpp"
#include "http/url.hpp"
#include "http/write_plan.hpp"
#include "log/log.hpp"
#include "offload/workers.hpp"

namespace http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;

// What every connection of one Serve call shares.
struct Shared {
  std::vector<Listener> listeners;
  ServerOptions options;
  std::optional<Workers> own_workers;
  Workers& workers;
  ServerStats own_stats;
  ServerStats& stats;
  std::atomic<bool> stopping{false};
  // Called on the thread that closed the last connection once stopping.
  std::function<void()> on_last_close;
  Shared(std::vector<Listener> l, ServerOptions o)
      : listeners(std::move(l)),
        options(std::move(o)),
        workers(options.workers ? *options.workers : own_workers.emplace(options.worker_threads)),
        stats(options.stats ? *options.stats : own_stats) {}
};

std::string FormatEndpoint(const tcp::endpoint& ep) {
  auto a = ep.address();
  std::string host = a.is_v6() && !a.to_v6().is_v4_mapped() ? "[" + a.to_string() + "]"
                     : a.is_v6() ? asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).to_string()
                                 : a.to_string();
  return host + ":" + std::to_string(ep.port());
}

// A header value must not end the header line early.
std::string SafeValue(std::string_view v) {
  std::string out(v);
  for (char& c : out)
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  return out;
}

bool ValidName(std::string_view n) {
  if (n.empty()) return false;
  for (unsigned char c : n)
    if (c <= 0x20 || c >= 0x7f || c == ':') return false;
  return true;
}

// An answer the server gives by itself, before any handler (no log line, no
// security headers), then the connection closes. The body is the status line's
// text, e.g. "400 Bad Request".
awaitable<void> WriteBare(tcp::socket& sock, int status) {
  const std::string status_line = std::to_string(status) + " " + std::string(StatusText(status));
  const std::string msg = "HTTP/1.1 " + status_line +
                          "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n"
                          "Content-Length: " +
                          std::to_string(status_line.size()) + "\r\n\r\n" + status_line;
  beast::error_code ec;
  co_await asio::async_write(sock, asio::buffer(msg), asio::redirect_error(use_awaitable, ec));
}

std::string ResponseHead(const ResponseWriter& w, const Request& r, bool keep_alive, bool http10) {
  const int status = w.status();
  const Headers& h = w.sent_header();
  const bool body_allowed = !(status >= 100 && status < 200) && status != 204 && status != 304;
  std::string text(StatusText(status));
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " +
                     (text.empty() ? "status code " + std::to_string(status) : text) + "\r\n";
  for (const auto& [k, v] : h.fields()) {
    if (!ValidName(k) || EqualsIgnoreCase(k, "Connection")) continue;
    if (!body_allowed && EqualsIgnoreCase(k, "Content-Length") && status != 304) continue;
    head += k + ": " + SafeValue(v) + "\r\n";
  }
  if (!h.Has("Date")) head += "Date: " + FormatHttpDate(std::time(nullptr)) + "\r\n";
  if (body_allowed) {
    if (!h.Has("Content-Type") && w.body_size() > 0)
      head += "Content-Type: " + DetectContentType(w.body_prefix()) + "\r\n";
    if (!h.Has("Content-Length") && !(r.method == "HEAD" && w.body_size() == 0))
      head += "Content-Length: " + std::to_string(w.body_size()) + "\r\n";
  }
  if (!keep_alive)
    head += "Connection: close\r\n";
  else if (http10)
    head += "Connection: keep-alive\r\n";
  head += "\r\n";
  return head;
}

awaitable<bool> SendFileRange(tcp::socket& sock, int fd, uint64_t offset, uint64_t length) {
  beast::error_code ec;
  sock.native_non_blocking(true, ec);
  off_t off = static_cast<off_t>(offset);
  uint64_t left = length;
  while (left > 0) {
    ssize_t n = ::sendfile(sock.native_handle(), fd, &off, std::min<uint64_t>(left, 1 << 30));
    if (n > 0) {
      left -= static_cast<uint64_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      co_await sock.async_wait(tcp::socket::wait_write, asio::redirect_error(use_awaitable, ec));
      if (ec) co_return false;
    } else if (!(n < 0 && errno == EINTR)) {
      co_return false;  // the file shrank or failed: the promised length cannot be kept
    }
  }
  co_return true;
}

awaitable<bool> WriteResponse(tcp::socket& sock, const ResponseWriter& w, const Request& r, bool keep_alive,
                              bool http10) {
  std::string head = ResponseHead(w, r, keep_alive, http10);
  const int status = w.status();
  const bool send_body =
      r.method != "HEAD" && !(status >= 100 && status < 200) && status != 204 && status != 304;
  const auto& pieces = w.body();
  // Small file ranges are read now so that they leave with the head in one
  // write; the rest goes from the page cache with sendfile.
  const size_t load = send_body ? PiecesToLoad(pieces, kMaxLoadedFileBytes) : 0;
  std::vector<std::string> loaded(load);
  std::vector<asio::const_buffer> gather{asio::buffer(head)};
  beast::error_code ec;
  size_t i = 0;
  for (; i < load; ++i) {
    const auto& p = pieces[i];
    if (!p.fd) {
      gather.push_back(asio::buffer(p.bytes));
      continue;
    }
    loaded[i].resize(p.length);
    ssize_t n = ::pread(*p.fd, loaded[i].data(), p.length, static_cast<off_t>(p.offset));
    if (n != static_cast<ssize_t>(p.length)) co_return false;
    gather.push_back(asio::buffer(loaded[i]));
  }
  co_await asio::async_write(sock, gather, asio::redirect_error(use_awaitable, ec));
  if (ec) co_return false;
  for (; send_body && i < pieces.size(); ++i) {
    const auto& p = pieces[i];
    if (p.fd) {
      if (!co_await SendFileRange(sock, *p.fd, p.offset, p.length)) co_return false;
    } else {
      co_await asio::async_write(sock, asio::buffer(p.bytes), asio::redirect_error(use_awaitable, ec));
      if (ec) co_return false;
    }
  }
  co_return true;
}

// Why a connection ends before its next request: the answer the server gives
// by itself first (0: none, the peer left or a write failed), and whether the
// peer may still be sending input that was not read.
struct Hangup {
  int status = 0;
  bool unread_input = false;
};
template <class T>
using Step = std::expected<T, Hangup>;

using Parser = RequestParser;

ParserLimits LimitsOf(const ServerOptions& options) {
  return {.max_header_fields = options.max_header_fields,
          .max_chunk_extension_bytes = options.max_chunk_extension_bytes,
          .max_trailer_bytes = options.max_trailer_bytes};
}

struct Connection {
  tcp::socket sock;
  std::string remote;
  beast::flat_buffer buffer;
  // Waiting for a request that has not begun to arrive: a stop may close
  // the connection then (one that never sent a request a little later).
  bool idle = false;
  bool served_one = false;
};

// An I/O thread's own context and the connections it serves, which only
// that thread touches.
struct IoThread {
  asio::io_context context{1};
  std::unordered_set<Connection*> connections;
};

// What a connection may hold unparsed; a whole head must fit.
size_t ReadBufferLimit(const ServerOptions& options) {
  return std::max(options.max_read_buffer_bytes, options.max_header_bytes);
}

// A buffer that grew for one large request is not kept for the idle ones after it.
constexpr size_t kKeptBufferBytes = 64 << 10;

// The header block up to its limits of size and field count (beyond: 431),
// then only framing the server can trust. The body limit applies when
// the body is read: a declared length over it must still reach the handler
// (as too large), not fail the header read.
awaitable<Step<void>> ReadHead(Connection& c, Parser& parser, const ServerOptions& options) {
  parser.header_limit(static_cast<std::uint32_t>(std::min<size_t>(options.max_header_bytes, UINT32_MAX)));
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  beast::error_code ec;
  co_await bhttp::async_read_header(c.sock, c.buffer, parser, asio::redirect_error(use_awaitable, ec));
  if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow)
    co_return std::unexpected(Hangup{.status = 431, .unread_input = true});
  if (ec == bhttp::error::end_of_stream || ec == asio::error::eof || ec == bhttp::error::partial_message ||
      ec == asio::error::connection_reset || ec == asio::error::operation_aborted) {
    co_return std::unexpected(Hangup{});
  }
  if (ec) co_return std::unexpected(Hangup{.status = 400});
  // Any other framing than a final chunked would leave the body's end for a
  // proxy in front to decide otherwise: what follows is never read as a request.
  std::vector<std::string_view> codings;
  for (auto [f, end] = parser.head().equal_range(bhttp::field::transfer_encoding); f != end; ++f)
    codings.push_back(f->value());
  switch (CheckTransferCoding(codings)) {
    case TransferCoding::kNone:
    case TransferCoding::kChunked:
      break;
    case TransferCoding::kUnsupported:
      co_return std::unexpected(Hangup{.status = 501, .unread_input = true});
    case TransferCoding::kInvalid:
      co_return std::unexpected(Hangup{.status = 400, .unread_input = true});
  }
  co_return Step<void>{};
}

// The Request a handler sees, from a parsed head; only HTTP/1.x and targets
// the server can route are accepted.
Step<Request> BuildRequest(const bhttp::request_header<>& head, const std::string& remote) {
  const unsigned version = head.version();
  if (version / 10 != 1) return std::unexpected(Hangup{.status = 505});
  auto target = ParseTarget(head.target());
  if (!target) return std::unexpected(Hangup{.status = 400});
  Request r;
  r.method = std::string(head.method_string());
  r.target = std::string(head.target());
  r.raw_path = std::move(target->raw_path);
  r.path = std::move(target->path);
  r.query = std::move(target->query);
  r.has_query = target->has_query;
  r.proto = "HTTP/1." + std::to_string(version % 10);
  r.remote_addr = remote;
  for (const auto& f : head) r.headers.Add(f.name_string(), f.value());
  return r;
}

// The body into r.body, or r.body_too_large when it exceeds the limit; a body
// declared too large is not read at all, so the connection cannot be reused.
awaitable<Step<void>> ReadBody(Connection& c, Parser& parser, Request& r, const ServerOptions& options) {
  if (parser.is_done()) co_return Step<void>{};
  auto length = parser.content_length();
  if (length && *length > options.max_body_bytes) {
    r.body_too_large = true;
    co_return Step<void>{};
  }
  beast::error_code ec;
  if (EqualsIgnoreCase(r.headers.Get("Expect"), "100-continue")) {
    static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    co_await asio::async_write(c.sock, asio::buffer(kContinue), asio::redirect_error(use_awaitable, ec));
    if (ec) co_return std::unexpected(Hangup{});
  }
  parser.body_limit(options.max_body_bytes);
  co_await bhttp::async_read(c.sock, c.buffer, parser, asio::redirect_error(use_awaitable, ec));
  if (ec == bhttp::error::body_limit) {
    r.body_too_large = true;
  } else if (ec == bhttp::error::end_of_stream || ec == asio::error::eof ||
             ec == bhttp::error::partial_message || ec == asio::error::connection_reset) {
    co_return std::unexpected(Hangup{});  // the client went away mid-body
  } else if (ec) {
    // Malformed, or chunk extensions, trailers or a chunk line over their limits.
    co_return std::unexpected(Hangup{.status = 400, .unread_input = true});
  } else {
    r.body = std::move(parser.body());
  }
  co_return Step<void>{};
}

// The handler's answer and whether the handler failed. A fault is logged and
// answered 500 in place of whatever the handler had written (it may be half
// done); the connection then closes. An async handler runs here, on the I/O
// thread. Of sync handlers, requests that cannot block (files from the page
// cache) are served on the I/O thread; everything else waits for a worker.
struct Handled {
  ResponseWriter w;
  bool fault = false;
};

void LogFault(const std::string& remote, std::exception_ptr thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const std::exception& e) {
    logging::Print("http: panic serving " + remote + ": " + e.what());
  } catch (...) {
    logging::Print("http: panic serving " + remote);
  }
}

awaitable<Handled> RunHandler(Shared& s, const Listener& l, Request& r, const std::string& remote) {
  ResponseWriter w;
  std::exception_ptr thrown;
  auto run = [&] {
    try {
      l.handler(w, r);
    } catch (...) {
      thrown = std::current_exception();
    }
  };
  if (l.async_handler) {
    try {
      co_await l.async_handler(w, r);
    } catch (...) {
      thrown = std::current_exception();
    }
  } else if (l.runs_inline || (s.options.runs_inline && s.options.runs_inline(r))) {
    run();
  } else {
    co_await s.workers.Run(run);
  }
  const bool fault = thrown != nullptr;
  if (fault) LogFault(remote, thrown);
  if (!fault) co_return Handled{.w = std::move(w)};
  Handled failed{.fault = true};
  Error(failed.w, "Internal Server Error", 500);
  co_return failed;
}

// Counts a request in flight for as long as it lives.
class InFlight {
 public:
  explicit InFlight(ServerStats& stats) : stats_(stats) { stats_.requests_in_flight.fetch_add(1, kRelaxed); }
  ~InFlight() { stats_.requests_in_flight.fetch_sub(1, kRelaxed); }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;

 private:
  static constexpr auto kRelaxed = std::memory_order_relaxed;
  ServerStats& stats_;
};

// Requests one after another until one ends the connection; returns how.
// Once the server is stopping, the answer in hand is the connection's last.
awaitable<Hangup> ServeRequests(Connection& c, Shared& s, const Listener& l) {
  for (;;) {
    Parser parser(LimitsOf(s.options));
    c.idle = true;
    auto head = co_await ReadHead(c, parser, s.options);
    c.idle = false;
    if (!head) co_return head.error();
    InFlight counted(s.stats);
    auto r = BuildRequest(parser.head(), c.remote);
    if (!r) co_return r.error();
    const bool http10 = parser.head().version() == 10;
    const bool keep_alive_asked = parser.keep_alive();
    if (auto body = co_await ReadBody(c, parser, *r, s.options); !body) co_return body.error();
    const Hangup after{.unread_input = r->body_too_large};
    auto handled = co_await RunHandler(s, l, *r, c.remote);
    const bool keep_alive = keep_alive_asked && !r->body_too_large && !handled.fault && !s.stopping;
    if (!co_await WriteResponse(c.sock, handled.w, *r, keep_alive, http10)) co_return after;
    c.served_one = true;
    if (!keep_alive) co_return after;
    if (c.buffer.capacity() > kKeptBufferBytes) c.buffer.shrink_to_fit();
  }
}

// Registers the connection with its thread for its lifetime, so a stop
// can find the idle ones, and counts it open.
class Registered {
 public:
  Registered(Shared& s, IoThread& home, Connection& c) : s_(s), home_(home), c_(c) {
    home_.connections.insert(&c_);
    s_.stats.open_connections.fetch_add(1, std::memory_order_relaxed);
  }
  ~Registered() {
    home_.connections.erase(&c_);
    // Sequentially consistent, as the stop's "stopping, then count" is: one
    // of the two sides sees the last connection gone.
    if (s_.stats.open_connections.fetch_sub(1) == 1 && s_.stopping && s_.on_last_close) s_.on_last_close();
  }
  Registered(const Registered&) = delete;
  Registered& operator=(const Registered&) = delete;

 private:
  Shared& s_;
  IoThread& home_;
  Connection& c_;
};

awaitable<void> ServeConnection(tcp::socket sock, std::shared_ptr<Shared> s, IoThread& home,
                                const Listener& l) {
  beast::error_code ec;
  Connection c{.sock = std::move(sock), .buffer = beast::flat_buffer(ReadBufferLimit(s->options))};
  Registered registered(*s, home, c);
  c.remote = FormatEndpoint(c.sock.remote_endpoint(ec));
  c.sock.set_option(tcp::no_delay(true), ec);
  const Hangup hangup = co_await ServeRequests(c, *s, l);
  if (hangup.status != 0) co_await WriteBare(c.sock, hangup.status);
  c.sock.shutdown(tcp::socket::shutdown_send, ec);
  if (hangup.unread_input) co_await DrainBeforeClose(c.sock);
  c.sock.close(ec);
}

// Closes the thread's connections that wait for a request that has not begun
// to arrive; one whose next request is already here is served once more. A
// client may be about to send the first request of a connection it just
// opened, so those close only when new ones are included.
void CloseIdle(IoThread& thread, bool including_new) {
  for (Connection* c : thread.connections) {
    beast::error_code ec;
    if (c->idle && (c->served_one || including_new) && c->buffer.size() == 0 && c->sock.available(ec) == 0)
      c->sock.cancel(ec);
  }
}

// How long a connection that has not sent its first request may still send
// it once a stop has begun.
constexpr std::chrono::seconds kFirstRequestAllowance{1};

bool Temporary(const beast::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec == asio::error::connection_aborted || ec.value() == ENFILE ||
         ec == asio::error::interrupted || ec == asio::error::try_again;
}

std::string Lower1(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

// The code of a failed socket or lookup call, from its error number.
err::Code CodeOf(const beast::error_code& ec) {
  if (ec == asio::error::address_in_use || ec == asio::error::host_not_found_try_again)
    return err::Code::kUnavailable;  // held by another process, or DNS down: may heal
  if (ec == asio::error::host_not_found || ec == asio::error::service_not_found ||
      ec.value() == EADDRNOTAVAIL || ec == asio::error::address_family_not_supported ||
      ec == asio::error::invalid_argument)
    return err::Code::kInvalidArgument;  // no such host, or not an address of this machine
  if (ec == asio::error::access_denied || ec.value() == EPERM) return err::Code::kPermissionDenied;
  if (ec == asio::error::no_descriptors || ec.value() == ENFILE || ec == asio::error::no_buffer_space ||
      ec == asio::error::no_memory)
    return err::Code::kResourceExhausted;
  return err::Code::kInternal;
}

// Connections are dealt to the I/O threads in turn, each thread running its
// own io_context: a connection then never moves between threads, and the
// threads share no queue or lock. Ends when accepting fails for good, or
// with success when a stop closes the listener.
awaitable<err::Result<void>> AcceptLoop(tcp::acceptor& acceptor,
                                        std::vector<std::unique_ptr<IoThread>>& threads,
                                        std::shared_ptr<Shared> s, const Listener& l) {
  auto delay = std::chrono::milliseconds(5);
  for (size_t next = 0;; next = (next + 1) % threads.size()) {
    beast::error_code ec;
    IoThread& home = *threads[next];
    tcp::socket sock = co_await acceptor.async_accept(home.context, asio::redirect_error(use_awaitable, ec));
    if (s->stopping) co_return err::Ok();
    if (ec) {
      if (Temporary(ec)) {
        logging::Print("http: Accept error: " + Lower1(ec.message()) + "; retrying in " +
                       std::to_string(delay.count()) + "ms");
        asio::steady_timer t(acceptor.get_executor(), delay);
        co_await t.async_wait(asio::redirect_error(use_awaitable, ec));
        delay = std::min(delay * 2, std::chrono::milliseconds(1000));
        continue;
      }
      co_return err::Fail(CodeOf(ec), "accept tcp " + l.addr + ": " + Lower1(ec.message()));
    }
    delay = std::chrono::milliseconds(5);
    asio::co_spawn(home.context, ServeConnection(std::move(sock), s, home, l), asio::detached);
  }
}

// Lets the process hold as many connections as the hard limit allows.
void RaiseFileLimit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
}

// A listening socket on addr ("host:port"), made on the context.
err::Result<std::unique_ptr<tcp::acceptor>> Bind(const std::string& addr, asio::io_context& ioc) {
  const std::string prefix = "listen tcp " + addr + ": ";
  size_t colon = addr.rfind(':');
  if (colon == std::string::npos)
    return err::Fail(err::Code::kInvalidArgument, prefix + "address " + addr + ": missing port in address");
  std::string host = addr.substr(0, colon), port = addr.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  unsigned long port_num = 0;
  bool port_ok =
      !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos;
  if (port_ok) port_num = std::stoul(port);
  if (!port_ok || port_num > 65535)
    return err::Fail(err::Code::kInvalidArgument, prefix + "address " + port + ": invalid port");

  beast::error_code ec;
  tcp::endpoint endpoint;
  if (host.empty()) {
    endpoint = tcp::endpoint(tcp::v6(), static_cast<unsigned short>(port_num));
  } else {
    auto address = asio::ip::make_address(host, ec);
    if (ec) {
      tcp::resolver resolver(ioc);
      auto results = resolver.resolve(host, port, ec);
      if (ec || results.empty())
        return err::Fail(ec ? CodeOf(ec) : err::Code::kInvalidArgument,
                         prefix + "lookup " + host + ": " + Lower1(ec.message()));
      endpoint = results.begin()->endpoint();
    } else {
      endpoint = tcp::endpoint(address, static_cast<unsigned short>(port_num));
    }
  }

  auto acceptor = std::make_unique<tcp::acceptor>(ioc);
  acceptor->open(endpoint.protocol(), ec);
  if (ec) return err::Fail(CodeOf(ec), prefix + "socket: " + Lower1(ec.message()));
  if (host.empty()) acceptor->set_option(asio::ip::v6_only(false), ec);
  acceptor->set_option(asio::socket_base::reuse_address(true), ec);
  acceptor->bind(endpoint, ec);
  if (ec) return err::Fail(CodeOf(ec), prefix + "bind: " + Lower1(ec.message()));
  acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return err::Fail(CodeOf(ec), prefix + "listen: " + Lower1(ec.message()));
  return acceptor;
}

std::string SignalName(int signal) {
  if (signal == SIGTERM) return "SIGTERM";
  if (signal == SIGINT) return "SIGINT";
  return "signal " + std::to_string(signal);
}

std::string Requests(std::int64_t n) { return std::to_string(n) + (n == 1 ? " request" : " requests"); }

// How serving ends, decided on the first I/O thread only: by a listener
// that fails, by the last connection closing after a stop signal, or cut
// short by a second signal or the grace period.
class Ending {
 public:
  Ending(asio::io_context& ioc, std::vector<std::unique_ptr<IoThread>>& threads,
         std::vector<std::unique_ptr<tcp::acceptor>>& acceptors, Shared& s)
      : threads_(threads), acceptors_(acceptors), s_(s), grace_(ioc), first_request_(ioc), signals_(ioc) {
    for (int signal : s.options.stop_signals) signals_.add(signal);
    if (!s.options.stop_signals.empty()) WaitForSignal();
  }

  void Fail(err::Error e) {
    if (!result_) result_ = std::unexpected(std::move(e));
    StopThreads();
  }
  void LastClosed() {
    if (!result_) result_ = err::Ok();
    StopThreads();
  }
  // After the threads stopped: how serving ended, and whether it cut handlers short.
  err::Result<void> result() const {
    return result_ ? *result_ : err::Fail(err::Code::kInternal, "server stopped");
  }
  bool cut() const { return cut_; }

 private:
  void WaitForSignal() {
    signals_.async_wait([this](const beast::error_code& ec, int signal) {
      if (ec) return;
      if (s_.stopping) {
        Cut("Stopping at once on a second " + SignalName(signal));
        return;
      }
      BeginStop(signal);
      WaitForSignal();
    });
  }

  void BeginStop(int signal) {
    s_.stopping = true;
    beast::error_code ec;
    for (auto& a : acceptors_) a->close(ec);
    logging::Print("Stopping on " + SignalName(signal) + ": " + Requests(s_.stats.requests_in_flight.load()) +
                   " in flight, waiting up to " + std::to_string(s_.options.stop_grace.count() / 1000) + "s");
    CloseIdleEverywhere(false);
    first_request_.expires_after(kFirstRequestAllowance);
    first_request_.async_wait([this](const beast::error_code& ec) {
      if (!ec) CloseIdleEverywhere(true);
    });
    grace_.expires_after(s_.options.stop_grace);
    grace_.async_wait([this](const beast::error_code& ec) {
      if (!ec) Cut("Stopped after " + std::to_string(s_.options.stop_grace.count() / 1000) + "s");
    });
    if (s_.stats.open_connections.load() == 0) LastClosed();
  }

  void CloseIdleEverywhere(bool including_new) {
    for (auto& t : threads_)
      asio::post(t->context, [&thread = *t, including_new] { CloseIdle(thread, including_new); });
  }

  void Cut(const std::string& why) {
    if (result_) return;
    cut_ = true;
    result_ = err::Fail(err::Code::kDeadlineExceeded,
                        why + " with " + Requests(s_.stats.requests_in_flight.load()) + " unfinished");
    StopThreads();
  }

  void StopThreads() {
    for (auto& t : threads_) t->context.stop();
  }

  std::vector<std::unique_ptr<IoThread>>& threads_;
  std::vector<std::unique_ptr<tcp::acceptor>>& acceptors_;
  Shared& s_;
  asio::steady_timer grace_;
  asio::steady_timer first_request_;
  asio::signal_set signals_;
  std::optional<err::Result<void>> result_;
  bool cut_ = false;
};

}  // namespace

err::Result<void> Serve(std::vector<Listener> listeners, ServerOptions options) {
  if (listeners.empty()) return err::Fail(err::Code::kInvalidArgument, "serve: no address to listen on");
  RaiseFileLimit();
  // A peer that leaves mid-sendfile must cost its connection, not the process.
  std::signal(SIGPIPE, SIG_IGN);
  unsigned io_threads =
      options.io_threads ? options.io_threads : std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::unique_ptr<IoThread>> threads;
  for (unsigned i = 0; i < io_threads; ++i) threads.push_back(std::make_unique<IoThread>());
  asio::io_context& ioc = threads[0]->context;

  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
  for (const auto& l : listeners) {
    auto acceptor = Bind(l.addr, ioc);
    if (!acceptor) return std::unexpected(acceptor.error());
    acceptors.push_back(std::move(*acceptor));
  }

  auto shared = std::make_shared<Shared>(std::move(listeners), std::move(options));
  Ending ending(ioc, threads, acceptors, *shared);
  shared->on_last_close = [&ioc, &ending] { asio::post(ioc, [&ending] { ending.LastClosed(); }); };
  for (size_t i = 0; i < acceptors.size(); ++i) {
    asio::co_spawn(ioc, AcceptLoop(*acceptors[i], threads, shared, shared->listeners[i]),
                   [&ending](std::exception_ptr thrown, err::Result<void> accepting) {
                     if (thrown) ending.Fail(err::Error(err::Code::kInternal, "server stopped"));
                     if (!thrown && !accepting) ending.Fail(accepting.error());
                   });
  }

  // The other threads' contexts have no work until a connection arrives.
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keep;
  for (unsigned i = 1; i < io_threads; ++i) keep.push_back(asio::make_work_guard(threads[i]->context));
  std::vector<std::thread> running;
  for (unsigned i = 1; i < io_threads; ++i) running.emplace_back([&c = threads[i]->context] { c.run(); });
  ioc.run();
  for (auto& t : running) t.join();
  if (ending.cut()) {
    // Handlers still run on the workers, inside connections that live on
    // these contexts: nothing they use may be destroyed before the process ends.
    for (auto& t : threads) (void)t.release();
    (void)new std::shared_ptr<Shared>(std::move(shared));
  } else {
    shared->on_last_close = nullptr;  // the contexts end with this call; the ending does too
  }
  return ending.result();
}

err::Error ListenAndServe(const std::string& addr, Handler handler, ServerOptions options) {
  auto served = Serve({Listener{.addr = addr, .handler = std::move(handler)}}, std::move(options));
  if (!served) return served.error();
  return err::Error(err::Code::kInternal, "listen tcp " + addr + ": server stopped");
}

}  // namespace http
