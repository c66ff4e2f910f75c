#pragma once
// A connection's life: its requests one after another, the server's own
// answer when it ends early, and closing.
#include <memory>

#include "cancel/executor.hpp"
#include "http/serving/shared.hpp"

namespace http::serving {

// Serves the socket until its connection ends, registered with home (its
// thread) meanwhile. The caller has counted it in Shared::public_connections
// or reserved_connections, as l says, and against client in
// Shared::per_client unless client is ""; it is uncounted when it ends.
// Spawned on cancel::Executor(*work): the work's signal is raised when the
// client leaves while a handler runs, which stops the handler's statements.
boost::asio::awaitable<void> ServeConnection(tcp::socket sock, std::unique_ptr<cancel::Work> work,
                                             std::shared_ptr<Shared> s, IoThread& home, const Listener& l,
                                             std::string client);

// Closes the thread's connections that wait for a request that has not begun
// to arrive; one whose next request is already here is served once more. A
// client may be about to send the first request of a connection it just
// opened, so those close only when new ones are included.
void CloseIdle(IoThread& thread, bool including_new);

}  // namespace http::serving
