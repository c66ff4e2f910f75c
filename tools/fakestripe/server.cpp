/*
 * Runs the HTTP server on one thread: an accept loop starts a coroutine for each connection, which
 * reads a request, has the Api answer it, makes any deliveries and writes the answer. Because all
 * coroutines share that thread, the Api needs no lock, and while one waits on a delivery the
 * others can still serve the webhook handler's own calls. The coroutines hold references to the
 * Api and the acceptor, so stopping joins the thread before tearing anything down.
 */
#include <utility>  // before Asio (Boost 1.74)

#include "fake_stripe.hpp"

#include <optional>

#include <boost/asio.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <iostream>

#include "api.hpp"
#include "delivery.hpp"

namespace fakestripe {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr std::uint32_t kMaxHeaderBytes = 16 * 1024;
// 1 << 20 is 1,048,576 bytes; a request over either limit is answered with 413.
constexpr std::uint64_t kMaxBodyBytes = 1 << 20;

http::response<http::string_body> ToResponse(const Outgoing& out, unsigned version, bool keep_alive) {
  http::response<http::string_body> response;
  response.version(version);
  response.result(static_cast<unsigned>(out.status));
  response.set(http::field::content_type, out.content_type);
  // set replaces a field of the same name, so these headers can override the content type, but not
  // the Stripe-Version set next.
  for (const auto& [name, value] : out.headers) response.set(name, value);
  response.set("Stripe-Version", "2024-04-10");
  response.keep_alive(keep_alive);
  response.body() = out.body;
  // Must follow the body, whose size it puts in Content-Length.
  response.prepare_payload();
  return response;
}

// Serves one connection's requests one after another.
asio::awaitable<void> Serve(tcp::socket socket, Api& api) {
  // Kept across requests because a read may take in the start of the next one; the parser, in
  // contrast, handles a single message and is made anew each time.
  beast::flat_buffer buffer;
  boost::system::error_code ec;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(kMaxHeaderBytes);
    parser.body_limit(kMaxBodyBytes);
    co_await http::async_read(socket, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset ||
        ec == asio::error::operation_aborted) {
      break;
    }
    // After a bad or oversized request the start of the next one is unknown, so the connection
    // closes once the refusal is sent.
    if (ec) {
      const bool too_big = ec == http::error::body_limit || ec == http::error::header_limit;
      auto response = ToResponse({too_big ? 413 : 400, "text/plain; charset=utf-8",
                                  too_big ? "request too large\n" : "malformed request\n"},
                                 11, false);
      co_await http::async_write(socket, response, asio::redirect_error(asio::use_awaitable, ec));
      break;
    }
    const auto& request = parser.get();
    Incoming incoming{
        std::string(request.method_string()), std::string(request.target()), {}, request.body()};
    for (const auto& field : request) {
      incoming.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    // Runs without suspending, so requests from different connections cannot interleave inside the
    // Api.
    const Outgoing out = api.Handle(incoming);
    // The answer waits for the deliveries, so whoever sees it also sees what
    // the site made of them.
    for (const Delivery& delivery : out.deliveries) {
      // Deliveries go one at a time, in order. A failed one is only logged; the answer stays as it
      // was.
      const std::string outcome = co_await Deliver(delivery);
      std::cerr << "fakestripe: " << delivery.type << " delivered to " << delivery.url << ": " << outcome
                << std::endl;
    }
    auto response = ToResponse(out, request.version(), request.keep_alive());
    co_await http::async_write(socket, response, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || !response.keep_alive()) break;
  }
  socket.shutdown(tcp::socket::shutdown_send, ec);
}

asio::awaitable<void> Accept(tcp::acceptor& acceptor, Api& api) {
  boost::system::error_code ec;
  for (;;) {
    tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
    if (ec) {
      // Out of descriptors, for instance: pause rather than spin.
      asio::steady_timer pause(acceptor.get_executor(), std::chrono::milliseconds(50));
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    // The coroutine owns its socket, so the connection closes when Serve ends.
    asio::co_spawn(acceptor.get_executor(), Serve(std::move(socket), api), asio::detached);
  }
}

}  // namespace

// A non-null io marks the server as started.
struct Server::Impl {
  Options options;
  std::string address;
  std::unique_ptr<Api> api;
  std::unique_ptr<asio::io_context> io;
  std::optional<tcp::acceptor> acceptor;
  std::thread thread;
};

Server::Server(Options options) : impl_(std::make_unique<Impl>()) { impl_->options = std::move(options); }

Server::~Server() { Stop(); }

// Works on locals until listening succeeds, so a failed attempt leaves the server unstarted and
// Start can be called again.
std::expected<unsigned short, std::string> Server::Start() {
  if (impl_->io) return std::unexpected("already started");
  boost::system::error_code ec;
  const auto ip = asio::ip::make_address(impl_->options.host, ec);
  if (ec) return std::unexpected("invalid address " + impl_->options.host + ": " + ec.message());

  auto io = std::make_unique<asio::io_context>(1);
  tcp::acceptor acceptor(*io);
  const tcp::endpoint wanted(ip, impl_->options.port);
  acceptor.open(wanted.protocol(), ec);
  // Each step runs only if the previous ones succeeded, which keeps the first error for the
  // message below.
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(wanted, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected("cannot listen on " + impl_->options.host + ": " + ec.message());
  // Asks the socket, since with port 0 the system has picked the number.
  const unsigned short port = acceptor.local_endpoint().port();

  // Brackets keep an IPv6 address apart from the port: "::1" with 8080 gives "[::1]:8080".
  const std::string host = ip.is_v6() ? "[" + impl_->options.host + "]" : impl_->options.host;
  impl_->address = host + ":" + std::to_string(port);
  impl_->api = std::make_unique<Api>(impl_->options.key, impl_->address,
                                     Webhook{impl_->options.webhook_url, impl_->options.webhook_secret},
                                     impl_->options.success_url);
  impl_->io = std::move(io);
  impl_->acceptor.emplace(std::move(acceptor));
  // Queued before the thread starts, because run() returns at once when there is no work.
  asio::co_spawn(*impl_->io, Accept(*impl_->acceptor, *impl_->api), asio::detached);
  impl_->thread = std::thread([io = impl_->io.get()] { io->run(); });
  return port;
}

// Does nothing when not started, so the destructor may follow an explicit call. It must not run on
// the server's own thread, which it joins. The acceptor goes before the io_context it uses, and
// the Api goes last because suspended connections refer to it.
void Server::Stop() {
  if (!impl_->io) return;
  impl_->io->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
  impl_->acceptor.reset();
  impl_->io.reset();  // destroys the suspended connections, closing their sockets
  impl_->api.reset();
}

std::string Server::Address() const { return impl_->address; }

}  // namespace fakestripe
