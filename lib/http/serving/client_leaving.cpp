#include "http/serving/client_leaving.hpp"

#include <sys/socket.h>

#include <cerrno>

namespace http::serving {
namespace {

// Whether the client has closed its end (or reset it); peeks, so a request
// sent ahead stays for the next read.
bool ClientLeft(tcp::socket& sock) {
  char byte;
  const ssize_t n = ::recv(sock.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

void Look(IoThread& thread) {
  for (Connection* c : thread.connections) {
    if (c->running == nullptr) continue;
    // A handler that began since the last look is left until the next.
    if (c->looked_at_run != c->runs) {
      c->looked_at_run = c->runs;
      continue;
    }
    if (ClientLeft(c->sock)) c->running->Raise();
  }
}

}  // namespace

void LookForLeavingClients(IoThread& thread) {
  thread.leaving_look.expires_after(kLeavingLookEvery);
  thread.leaving_look.async_wait([&thread](const boost::system::error_code& ec) {
    if (ec) return;
    Look(thread);
    LookForLeavingClients(thread);
  });
}

}  // namespace http::serving
