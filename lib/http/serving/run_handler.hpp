#pragma once
// Calling the listener's handler for one request.
#include "http/handler.hpp"

namespace http::serving {

// The handler's answer and whether the handler failed. A fault is logged and
// answered 500 in place of whatever the handler had written (it may be half
// done); the connection then closes.
struct Handled {
  ResponseWriter w;
  bool fault = false;
};

boost::asio::awaitable<Handled> RunHandler(const AsyncHandler& handler, Request& r,
                                           const std::string& remote);

}  // namespace http::serving
