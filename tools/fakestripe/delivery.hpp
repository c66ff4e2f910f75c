#pragma once
// Posts a signed event to the site's webhook over plain HTTP, as Stripe
// delivers it, without blocking the fake's one thread: the site's handler
// calls the fake back while the delivery waits for its answer.
#include <utility>  // before Asio (Boost 1.74)

#include <string>

#include <boost/asio/awaitable.hpp>

#include "api.hpp"

namespace fakestripe {

// Delivers the event and describes the outcome for the fake's log: the
// answer's status code, or why there was none. Gives up after ten seconds.
boost::asio::awaitable<std::string> Deliver(const Delivery& delivery);

}  // namespace fakestripe
