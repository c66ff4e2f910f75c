/*
 * Ends serving exactly once: whichever of a failure, the last close or a cut comes first fixes
 * result_, and the I/O contexts are then stopped. The first stop signal closes the acceptors, has
 * each thread sweep its own idle connections, and starts two timers; a second signal or the grace
 * timer cuts the wait short.
 */
#include "http/serving/stopping.hpp"

#include <boost/asio/post.hpp>
#include <csignal>
#include <cstdint>

#include "http/serving/connection.hpp"
#include "log/log.hpp"

namespace http::serving {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;

// How long a connection that has not sent its first request may still send
// it once a stop has begun.
constexpr std::chrono::seconds kFirstRequestAllowance{1};

std::string SignalName(int signal) {
  if (signal == SIGTERM) return "SIGTERM";
  if (signal == SIGINT) return "SIGINT";
  return "signal " + std::to_string(signal);
}

std::string Requests(std::int64_t n) { return std::to_string(n) + (n == 1 ? " request" : " requests"); }

}  // namespace

Ending::Ending(asio::io_context& ioc, std::vector<std::unique_ptr<IoThread>>& threads,
               std::vector<std::unique_ptr<tcp::acceptor>>& acceptors, Shared& s)
    : threads_(threads), acceptors_(acceptors), s_(s), grace_(ioc), first_request_(ioc), signals_(ioc) {
  // With no stop signals configured nothing is waited for, so BeginStop never runs.
  for (int signal : s.options.stop_signals) signals_.add(signal);
  if (!s.options.stop_signals.empty()) WaitForSignal();
}

void Ending::Fail(err::Error e) {
  // An ending already decided is kept; stopping the contexts again does no harm.
  if (!result_) result_ = err::Fail(std::move(e));
  StopThreads();
}

void Ending::LastClosed() {
  if (!result_) result_ = err::Ok();
  StopThreads();
}

// The fallback covers threads that stopped although no ending was ever recorded.
err::Result<void> Ending::result() const {
  return result_ ? *result_ : err::Fail(err::Code::kInternal, "server stopped");
}

void Ending::WaitForSignal() {
  signals_.async_wait([this](const error_code& ec, int signal) {
    if (ec) return;
    if (s_.stopping) {
      Cut("Stopping at once on a second " + SignalName(signal));
      return;
    }
    BeginStop(signal);
    // A wait reports one signal only, so it is armed again to catch the second.
    WaitForSignal();
  });
}

void Ending::BeginStop(int signal) {
  s_.stopping = true;
  error_code ec;
  for (auto& a : acceptors_) a->close(ec);
  // The count is divided by 1000 in whole numbers: 2500 prints as 2s.
  logging::Print("Stopping on " + SignalName(signal) + ": " + Requests(s_.stats.requests_in_flight.load()) +
                 " in flight, waiting up to " + std::to_string(s_.options.stop_grace.count() / 1000) + "s");
  CloseIdleEverywhere(false);
  first_request_.expires_after(kFirstRequestAllowance);
  first_request_.async_wait([this](const error_code& ec) {
    if (!ec) CloseIdleEverywhere(true);
  });
  grace_.expires_after(s_.options.stop_grace);
  grace_.async_wait([this](const error_code& ec) {
    if (!ec) Cut("Stopped after " + std::to_string(s_.options.stop_grace.count() / 1000) + "s");
  });
  // With no connection open, no later close could report the end, so it is reported here.
  if (s_.stats.open_connections.load() == 0) LastClosed();
}

void Ending::CloseIdleEverywhere(bool including_new) {
  // A thread's connection set is touched by that thread alone, so the sweep is posted to its
  // context instead of run here.
  for (auto& t : threads_)
    asio::post(t->context, [&thread = *t, including_new] { CloseIdle(thread, including_new); });
}

void Ending::Cut(const std::string& why) {
  // Once an ending is recorded, a late timer or signal must not turn it into a cut.
  if (result_) return;
  cut_ = true;
  result_ = err::Fail(err::Code::kDeadlineExceeded,
                      why + " with " + Requests(s_.stats.requests_in_flight.load()) + " unfinished");
  StopThreads();
}

void Ending::StopThreads() {
  for (auto& t : threads_) t->context.stop();
}

}  // namespace http::serving
