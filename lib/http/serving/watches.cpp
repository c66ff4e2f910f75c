/*
 * Registers a private duplicate of each watched descriptor with one thread's loop and calls its
 * callback whenever it becomes readable.
 */
#include "http/serving/watches.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <boost/system/error_code.hpp>
#include <functional>
#include <memory>

namespace http::serving {
namespace {

using boost::asio::posix::stream_descriptor;
using boost::system::error_code;

// Each wait fires once, so it is renewed after the callback; both references must outlive the
// waits.
void AwaitReadable(stream_descriptor& watched, const std::function<void()>& readable) {
  watched.async_wait(stream_descriptor::wait_read, [&watched, &readable](const error_code& ec) {
    if (ec) return;  // the context stopped, or the descriptor went
    readable();
    AwaitReadable(watched, readable);
  });
}

}  // namespace

err::Result<void> WatchDescriptors(IoThread& thread, const std::vector<ServerOptions::Watch>& watches) {
  for (const ServerOptions::Watch& w : watches) {
    if (w.fd < 0 || !w.readable) continue;
    const int own = ::fcntl(w.fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
      return err::Fail(err::Code::kResourceExhausted, "serve: no descriptor left to watch one with");
    error_code ec;
    auto watched = std::make_unique<stream_descriptor>(thread.context);
    watched->assign(own, ec);
    // A failed assign takes no ownership, so the duplicate is closed by hand.
    if (ec) {
      ::close(own);
      return err::Fail(err::Code::kInternal, "serve: cannot watch a descriptor: " + ec.message());
    }
    AwaitReadable(*watched, w.readable);
    // Moving the pointer leaves the descriptor at the same address, which the pending wait refers
    // to.
    thread.watched.push_back(std::move(watched));
  }
  return err::Ok();
}

}  // namespace http::serving
