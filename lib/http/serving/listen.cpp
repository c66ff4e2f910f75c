/*
 * Turns an address into a listening socket and deals the connections it accepts out to the I/O
 * threads. Bind finds the endpoint, then opens, binds and listens, with CodeOf sorting the
 * failures. AcceptLoop checks each new socket against the listener's limit and, on a public
 * listener, the client's, counts it, and spawns ServeConnection, which gives the places back when
 * the connection ends. RaiseFileLimit and ConnectionLimit work out how many public connections the
 * process's descriptors leave room for.
 */
#include "http/serving/listen.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <chrono>
#include <cstdint>

#include "http/client_address.hpp"
#include "http/serving/connection.hpp"
#include "log/log.hpp"

namespace http::serving {
namespace {

namespace asio = boost::asio;
using asio::use_awaitable;
using boost::system::error_code;

// Accept failures that can pass by themselves, such as descriptors running out until something
// closes, or a peer that gave up before it was accepted. AcceptLoop retries after these and ends
// on others.
bool Temporary(const error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec == asio::error::connection_aborted || ec.value() == ENFILE ||
         ec == asio::error::interrupted || ec == asio::error::try_again;
}

std::string Lower1(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

// The code of a failed socket or lookup call, from its error number.
err::Code CodeOf(const error_code& ec) {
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

// Where to listen: the endpoint addr names, and whether it named no host
// (every address of the machine, IPv4 included).
struct Where {
  tcp::endpoint endpoint;
  bool any_host = false;
};

// Where addr says to listen, or why it names nowhere; prefix begins the error's text.
err::Result<Where> Endpoint(const std::string& addr, const std::string& prefix,
                            boost::asio::io_context& ioc) {
  // The last colon, since a bracketed IPv6 host has colons of its own; ":8080" gives an empty host
  // and port "8080".
  size_t colon = addr.rfind(':');
  if (colon == std::string::npos)
    return err::Fail(err::Code::kInvalidArgument, prefix + "address " + addr + ": missing port in address");
  std::string host = addr.substr(0, colon), port = addr.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  unsigned long port_num = 0;
  // With one to five digits and nothing else, stoul below can neither throw nor overflow; "99999"
  // passes here and fails the range check, while "+80" is refused already.
  bool port_ok =
      !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos;
  if (port_ok) port_num = std::stoul(port);
  if (!port_ok || port_num > 65535)
    return err::Fail(err::Code::kInvalidArgument, prefix + "address " + port + ": invalid port");
  const auto port_number = static_cast<unsigned short>(port_num);
  if (host.empty()) return Where{.endpoint = tcp::endpoint(tcp::v6(), port_number), .any_host = true};
  error_code ec;
  auto address = asio::ip::make_address(host, ec);
  if (!ec) return Where{.endpoint = tcp::endpoint(address, port_number)};
  tcp::resolver resolver(ioc);
  // Blocks the calling thread until the lookup ends; only the first result is used.
  auto results = resolver.resolve(host, port, ec);
  if (ec || results.empty())
    return err::Fail(ec ? CodeOf(ec) : err::Code::kInvalidArgument,
                     prefix + "lookup " + host + ": " + Lower1(ec.message()));
  return Where{.endpoint = results.begin()->endpoint()};
}

// Counts the connection against its client unless that client is beyond
// its limit (false). client: the key it counts against, "" for a peer
// without a limit (a proxy speaking for many, or one whose address is gone).
bool TakeClientPlace(const tcp::socket& sock, Shared& s, std::string& client) {
  error_code ec;
  const auto endpoint = sock.remote_endpoint(ec);
  const auto peer = ec ? std::nullopt : IpAddress::Parse(endpoint.address().to_string());
  // True with client still empty means that nothing was counted, and for an empty client the
  // connection's end releases nothing.
  if (!peer || s.options.unlimited_clients.Contains(*peer)) return true;
  client = ClientKey(*peer);
  if (s.per_client.Take(client, s.options.max_connections_per_client)) return true;
  client.clear();
  return false;
}

}  // namespace

size_t RaiseFileLimit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return 1024;
  if (lim.rlim_cur < lim.rlim_max) {
    rlimit raised = lim;
    raised.rlim_cur = lim.rlim_max;
    // lim changes only if the call succeeds, so the value returned is the limit really in force.
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
  }
  return lim.rlim_cur == RLIM_INFINITY ? SIZE_MAX : static_cast<size_t>(lim.rlim_cur);
}

size_t ConnectionLimit(size_t wanted, size_t descriptors) {
  // 256 + 64 = 320 are kept: 1024 descriptors leave 704, so 10000 wanted gives 704 and 500 wanted
  // gives 500. At 320 or fewer the result is 0, where a bare subtraction would wrap around.
  const size_t kept = kReservedDescriptors + kReservedConnections;
  return std::min(wanted, descriptors > kept ? descriptors - kept : 0);
}

err::Result<std::unique_ptr<tcp::acceptor>> Bind(const std::string& addr, asio::io_context& ioc) {
  const std::string prefix = "listen tcp " + addr + ": ";
  auto where = Endpoint(addr, prefix, ioc);
  if (!where) return err::Fail(where.error());
  const tcp::endpoint& endpoint = where->endpoint;
  error_code ec;
  auto acceptor = std::make_unique<tcp::acceptor>(ioc);
  acceptor->open(endpoint.protocol(), ec);
  if (ec) return err::Fail(CodeOf(ec), prefix + "socket: " + Lower1(ec.message()));
  // The system's default may keep an IPv6 socket from taking IPv4 peers, and the option has to be
  // set before the bind.
  if (where->any_host) acceptor->set_option(asio::ip::v6_only(false), ec);
  // Lets a restarted server bind while old connections on the port are still in TIME_WAIT.
  acceptor->set_option(asio::socket_base::reuse_address(true), ec);
  acceptor->bind(endpoint, ec);
  if (ec) return err::Fail(CodeOf(ec), prefix + "bind: " + Lower1(ec.message()));
  acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return err::Fail(CodeOf(ec), prefix + "listen: " + Lower1(ec.message()));
  return acceptor;
}

asio::awaitable<err::Result<void>> AcceptLoop(tcp::acceptor& acceptor,
                                              std::vector<std::unique_ptr<IoThread>>& threads,
                                              std::shared_ptr<Shared> s, const Listener& l) {
  auto delay = std::chrono::milliseconds(5);
  // Refused and failed accepts use up a turn too. threads must not be empty.
  for (size_t next = 0;; next = (next + 1) % threads.size()) {
    error_code ec;
    IoThread& home = *threads[next];
    tcp::socket sock = co_await acceptor.async_accept(home.context, asio::redirect_error(use_awaitable, ec));
    // Comes before the look at ec, because a stop closes the listener and the accept then fails:
    // that is a success, not an error.
    if (s->stopping) co_return err::Ok();
    if (ec) {
      if (Temporary(ec)) {
        logging::Print("http: Accept error: " + Lower1(ec.message()) + "; retrying in " +
                       std::to_string(delay.count()) + "ms");
        // Without the pause, a lack of descriptors would make the next accept fail at once, and
        // the loop would spin.
        asio::steady_timer t(acceptor.get_executor(), delay);
        co_await t.async_wait(asio::redirect_error(use_awaitable, ec));
        // Waits run 5, 10, 20 and so on up to 640, then stay at 1000 ms, until an accept succeeds
        // and sets 5 again.
        delay = std::min(delay * 2, std::chrono::milliseconds(1000));
        continue;
      }
      co_return err::Fail(CodeOf(ec), "accept tcp " + l.addr + ": " + Lower1(ec.message()));
    }
    delay = std::chrono::milliseconds(5);
    // Counted here, on the accepting thread, so that the next accept sees it.
    auto& open = l.reserved ? s->reserved_connections : s->public_connections;
    const size_t limit = l.reserved ? kReservedConnections : s->options.max_connections;
    // The check here and the addition below can be separate steps: places are added on the
    // accepting thread, and closing connections only lower the count.
    if (open.load(std::memory_order_relaxed) >= limit) {
      s->stats.refused_connections.fetch_add(1, std::memory_order_relaxed);
      sock.close(ec);
      continue;
    }
    std::string client;
    if (!l.reserved && !TakeClientPlace(sock, *s, client)) {
      s->stats.refused_client_connections.fetch_add(1, std::memory_order_relaxed);
      sock.close(ec);
      continue;
    }
    open.fetch_add(1, std::memory_order_relaxed);
    auto work = std::make_unique<cancel::Work>(home.context);
    // Made before the call below, whose arguments are evaluated in no fixed order and move work
    // away. The Work itself stays where it is on the heap.
    const cancel::Executor executor(*work);
    // The coroutine shares ownership of s but holds home and l by reference, so both must outlive
    // the connection.
    asio::co_spawn(executor, ServeConnection(std::move(sock), std::move(work), s, home, l, std::move(client)),
                   asio::detached);
  }
}

}  // namespace http::serving
