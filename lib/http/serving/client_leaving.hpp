#pragma once
// While a handler runs nothing reads its connection, so a client that closes
// it is noticed only by looking: its end of stream (or a reset) is there to
// read. Each I/O thread looks a few times a second at the connections whose
// handler has run since its previous look, so a quick request costs nothing;
// noticed, the handler's work is told through its signal, and its statements
// stop. Bytes that are there instead are the client's next request, sent
// ahead: the client is still there.
#include <utility>  // before Asio (Boost 1.74)

#include <chrono>

#include "cancel/signal.hpp"
#include "http/serving/shared.hpp"

namespace http::serving {

inline constexpr std::chrono::milliseconds kLeavingLookEvery{100};

// Starts the thread's looks, on its own context, until the context stops.
void LookForLeavingClients(IoThread& thread);

// Marks the connection's handler as running, its work told through gone,
// for as long as it lives.
class HandlerRunning {
 public:
  HandlerRunning(Connection& c, cancel::Signal& gone) : c_(c) {
    c_.running = &gone;
    ++c_.runs;
  }
  ~HandlerRunning() { c_.running = nullptr; }
  HandlerRunning(const HandlerRunning&) = delete;
  HandlerRunning& operator=(const HandlerRunning&) = delete;

 private:
  Connection& c_;
};

}  // namespace http::serving
