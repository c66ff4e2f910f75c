/*
 * Runs an accepted connection from start to close. ServeRequests reads a head, builds the request,
 * reads its body, runs the handler and writes the answer, again and again until a step ends the
 * connection with a Hangup. ServeConnection then sends a bare status if that value has one, drains
 * unread input if told to, and closes. One Deadline is armed afresh for each stage, and the idle
 * and served_one flags tell CloseIdle which connections it may end.
 */
#include "http/serving/connection.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/address_v6.hpp>

#include "http/drain.hpp"
#include "http/serving/client_leaving.hpp"
#include "http/serving/deadline.hpp"
#include "http/serving/holding.hpp"
#include "http/serving/read_request.hpp"
#include "http/serving/run_handler.hpp"
#include "http/serving/write_response.hpp"

namespace http::serving {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using boost::system::error_code;

std::string FormatEndpoint(const tcp::endpoint& ep) {
  auto a = ep.address();
  // An IPv4 peer on a dual-stack socket shows up as a v4-mapped IPv6 address and is written in
  // dotted form; other IPv6 hosts get brackets, which keep their colons apart from the port's.
  std::string host = a.is_v6() && !a.to_v6().is_v4_mapped() ? "[" + a.to_string() + "]"
                     : a.is_v6() ? asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).to_string()
                                 : a.to_string();
  return host + ":" + std::to_string(ep.port());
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
awaitable<Hangup> ServeRequests(Connection& c, Shared& s, IoThread& home, const Listener& l,
                                Deadline& deadline, cancel::Signal& gone) {
  for (;;) {
    RequestParser parser(LimitsOf(s.options));
    c.idle = true;
    // Covers only the wait for the first byte; from there ReadHead puts the head's own limit in
    // its place.
    deadline.Arm(c.served_one ? s.options.idle_timeout : s.options.first_request_timeout);
    auto head = co_await ReadHead(c, parser, s, deadline);
    c.idle = false;
    if (!head) co_return head.error();
    InFlight counted(s.stats);
    // A plain load and store in place of fetch_add: no count is lost as long as only home's own
    // thread writes it.
    home.requests_begun.store(home.requests_begun.load(std::memory_order_relaxed) + 1,
                              std::memory_order_relaxed);
    auto r = BuildRequest(parser.head(), c.remote);
    if (!r) co_return r.error();
    const bool http10 = parser.head().version() == 10;
    const bool keep_alive_asked = parser.keep_alive();
    deadline.Arm(s.options.body_timeout);
    // A body over the limit is no error here: the handler still runs, with body_too_large set, and
    // the connection closes after the answer.
    if (auto body = co_await ReadBody(c, parser, *r, s); !body) co_return body.error();
    deadline.Disarm();
    Hold(c, s, 0);
    const Hangup after{.unread_input = r->body_too_large};
    Handled handled;
    {
      // Ends before the answer is written, so a look for leaving clients raises gone only while
      // the handler runs.
      const HandlerRunning running(c, gone);
      handled = co_await RunHandler(l.handler, *r, c.remote);
    }
    const bool keep_alive = keep_alive_asked && !r->body_too_large && !handled.fault && !s.stopping;
    deadline.Arm(s.options.write_timeout);
    if (!co_await WriteResponse(c.sock, handled.w, *r, keep_alive, http10)) co_return after;
    deadline.Disarm();
    c.served_one = true;
    if (!keep_alive) co_return after;
    // No buffer is kept for the wait for the next request, only bytes of it already here.
    c.buffer.shrink_to_fit();
  }
}

// Registers the connection with its thread for its lifetime, so a stop
// can find the idle ones, and counts it open.
class Registered {
 public:
  Registered(Shared& s, IoThread& home, Connection& c, bool reserved)
      : s_(s), home_(home), c_(c), reserved_(reserved) {
    home_.connections.insert(&c_);
    s_.stats.open_connections.fetch_add(1, std::memory_order_relaxed);
  }
  ~Registered() {
    home_.connections.erase(&c_);
    // Gives back whatever an early end left counted.
    Hold(c_, s_, 0);
    (reserved_ ? s_.reserved_connections : s_.public_connections).fetch_sub(1, std::memory_order_relaxed);
    if (!c_.client.empty()) s_.per_client.Release(c_.client);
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
  const bool reserved_;
};

}  // namespace

awaitable<void> ServeConnection(tcp::socket sock, std::unique_ptr<cancel::Work> work,
                                std::shared_ptr<Shared> s, IoThread& home, const Listener& l,
                                std::string client) {
  error_code ec;
  Connection c{.sock = std::move(sock),
               .buffer = boost::beast::flat_buffer(ReadBufferLimit(s->options)),
               .client = std::move(client)};
  // Declared after c so that it is destroyed first: the pointer leaves home.connections while c
  // still exists.
  Registered registered(*s, home, c, l.reserved);
  Deadline deadline(c.sock);
  c.remote = FormatEndpoint(c.sock.remote_endpoint(ec));
  c.sock.set_option(tcp::no_delay(true), ec);
  c.sock.set_option(asio::socket_base::send_buffer_size(static_cast<int>(s->options.max_unread_answer_bytes)),
                    ec);
  const Hangup hangup = co_await ServeRequests(c, *s, home, l, deadline, work->signal);
  deadline.Disarm();
  if (hangup.status != 0) co_await WriteBare(c.sock, hangup.status);
  // The sending side ends first and unread input is drained before closing, since closing a TCP
  // socket with bytes unread sends a reset that can cost the client the answer.
  c.sock.shutdown(tcp::socket::shutdown_send, ec);
  if (hangup.unread_input) co_await DrainBeforeClose(c.sock);
  c.sock.close(ec);
}

void CloseIdle(IoThread& thread, bool including_new) {
  for (Connection* c : thread.connections) {
    error_code ec;
    // Only cancels the pending read: ReadHead then ends with an empty Hangup and the coroutine
    // closes the socket itself, so the set does not change during this loop.
    if (c->idle && (c->served_one || including_new) && c->buffer.size() == 0 && c->sock.available(ec) == 0)
      c->sock.cancel(ec);
  }
}

}  // namespace http::serving
