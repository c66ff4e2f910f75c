/*
 * Awaits the handler for one request and turns an exception that escapes it into a log line and a
 * 500, so the caller gets a Handled in both cases.
 */
#include "http/serving/run_handler.hpp"

#include <exception>

#include "http/reply.hpp"
#include "log/log.hpp"

namespace http::serving {
namespace {

void LogFault(const std::string& remote, std::exception_ptr thrown) {
  try {
    // Rethrown to reach its type: one not derived from std::exception has no what() and is logged
    // without a reason.
    std::rethrow_exception(thrown);
  } catch (const std::exception& e) {
    logging::Print("http: panic serving " + remote + ": " + e.what());
  } catch (...) {
    logging::Print("http: panic serving " + remote);
  }
}

}  // namespace

boost::asio::awaitable<Handled> RunHandler(const AsyncHandler& handler, Request& r,
                                           const std::string& remote) {
  ResponseWriter w;
  std::exception_ptr thrown;
  try {
    co_await handler(w, r);
  } catch (...) {
    thrown = std::current_exception();
  }
  if (!thrown) co_return Handled{.w = std::move(w)};
  LogFault(remote, thrown);
  Handled failed{.fault = true};
  Error(failed.w, "Internal Server Error", 500);
  co_return failed;
}

}  // namespace http::serving
