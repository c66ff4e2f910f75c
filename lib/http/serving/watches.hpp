#pragma once
// The descriptors of ServerOptions::watches, watched by every I/O thread's
// loop. Each thread registers its own copy (dup) with its own loop: the
// kernel reports a descriptor's readiness to every loop that waits on it, in
// the order it came among that loop's other events, and the loop runs their
// handlers in that order. So a change notice is taken before what was sent
// after the change: a request on a kept-alive connection by the thread that
// serves it, a new connection by the accepting thread before it accepts it.
#include <utility>  // before Asio (Boost 1.74)

#include <vector>

#include "error/error.hpp"
#include "http/server.hpp"
#include "http/serving/shared.hpp"

namespace http::serving {

// Starts watching, on the thread's context, until the context stops; an
// error when a descriptor cannot be watched (serving must not go on unaware).
err::Result<void> WatchDescriptors(IoThread& thread, const std::vector<ServerOptions::Watch>& watches);

}  // namespace http::serving
