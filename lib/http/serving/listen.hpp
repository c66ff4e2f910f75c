#pragma once
// Listening: binding an address and accepting its connections.
#include <cstddef>
#include <memory>
#include <vector>

#include "error/error.hpp"
#include "http/serving/shared.hpp"

namespace http::serving {

// Descriptors kept for everything but the public connections: database
// connections, files being served, Stripe and mail calls, the listeners.
inline constexpr size_t kReservedDescriptors = 256;
// Connections at once on a reserved listener (metrics, probes).
inline constexpr size_t kReservedConnections = 64;

// Lets the process hold as many connections as the hard limit allows;
// returns the descriptor limit now in force.
size_t RaiseFileLimit();

// The public connections allowed at once: wanted, within what the
// descriptor limit leaves after the reserves.
size_t ConnectionLimit(size_t wanted, size_t descriptors);

// A listening socket on addr ("host:port"), made on the context.
err::Result<std::unique_ptr<tcp::acceptor>> Bind(const std::string& addr, boost::asio::io_context& ioc);

// Connections are dealt to the I/O threads in turn, each thread running its
// own io_context: a connection then never moves between threads, and the
// threads share no queue or lock. Ends when accepting fails for good, or
// with success when a stop closes the listener.
boost::asio::awaitable<err::Result<void>> AcceptLoop(tcp::acceptor& acceptor,
                                                     std::vector<std::unique_ptr<IoThread>>& threads,
                                                     std::shared_ptr<Shared> s, const Listener& l);

}  // namespace http::serving
