#pragma once
// Reading out what a client still sends before the server closes the
// connection. Part of the server; a header of its own so that its test can
// drive it on a loopback socket pair.
#include <utility>  // before Asio (Boost 1.74)

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>

namespace http {

// Closing a socket with unread input makes the kernel send a reset, which can
// destroy the answer before the client reads it. So after the answer, what
// the client still sends is read and dropped until it ends its stream, for at
// most `deadline` and a bounded amount.
boost::asio::awaitable<void> DrainBeforeClose(
    boost::asio::ip::tcp::socket& sock,
    std::chrono::steady_clock::duration deadline = std::chrono::seconds(2));

}  // namespace http
