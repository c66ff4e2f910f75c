#include "http/handler.hpp"

#include <memory>

#include "offload/workers.hpp"

namespace http {
namespace {

// The coroutines keep the handler alive themselves: the AsyncHandler that
// made them may be a copy that dies first.
boost::asio::awaitable<void> CallOnWorkers(Workers& workers, std::shared_ptr<const Handler> handler,
                                           ResponseWriter& w, Request& r) {
  co_await workers.Run([&] { (*handler)(w, r); });
}

boost::asio::awaitable<void> CallInline(std::shared_ptr<const Handler> handler, ResponseWriter& w,
                                        Request& r) {
  (*handler)(w, r);
  co_return;
}

}  // namespace

AsyncHandler OnWorkers(Workers& workers, Handler handler) {
  auto shared = std::make_shared<const Handler>(std::move(handler));
  return [&workers, shared](ResponseWriter& w, Request& r) { return CallOnWorkers(workers, shared, w, r); };
}

AsyncHandler Inline(Handler handler) {
  auto shared = std::make_shared<const Handler>(std::move(handler));
  return [shared](ResponseWriter& w, Request& r) { return CallInline(shared, w, r); };
}

}  // namespace http
