#pragma once
// How serving ends, decided on the first I/O thread only: by a listener
// that fails, by the last connection closing after a stop signal, or cut
// short by a second signal or the grace period.
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <optional>
#include <vector>

#include "error/error.hpp"
#include "http/serving/shared.hpp"

namespace http::serving {

class Ending {
 public:
  Ending(boost::asio::io_context& ioc, std::vector<std::unique_ptr<IoThread>>& threads,
         std::vector<std::unique_ptr<tcp::acceptor>>& acceptors, Shared& s);

  void Fail(err::Error e);
  void LastClosed();
  // After the threads stopped: how serving ended, and whether it cut handlers short.
  err::Result<void> result() const;
  bool cut() const { return cut_; }

 private:
  void WaitForSignal();
  void BeginStop(int signal);
  void CloseIdleEverywhere(bool including_new);
  void Cut(const std::string& why);
  void StopThreads();

  std::vector<std::unique_ptr<IoThread>>& threads_;
  std::vector<std::unique_ptr<tcp::acceptor>>& acceptors_;
  Shared& s_;
  boost::asio::steady_timer grace_;
  boost::asio::steady_timer first_request_;
  boost::asio::signal_set signals_;
  std::optional<err::Result<void>> result_;
  bool cut_ = false;
};

}  // namespace http::serving
