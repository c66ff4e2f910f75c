#pragma once
// Listening: binding an address and accepting its connections.
#include <memory>
#include <vector>

#include "error/error.hpp"
#include "http/serving/shared.hpp"

namespace http::serving {

// Lets the process hold as many connections as the hard limit allows.
void RaiseFileLimit();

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
