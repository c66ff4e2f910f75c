#pragma once
// A TCP relay on loopback for tests of a network path that goes silent: it
// passes bytes between its clients and a target until told to stall, then
// holds every connection open without passing anything (the kernel still
// acknowledges what arrives, as a stalled middlebox's would) until resumed.
// It can also reset every connection at once, as a middlebox that drops its
// state would.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

class Relay {
 public:
  // Listens on a free loopback port; each client gets its own connection to
  // target_host:target_port (numeric IPv4).
  Relay(std::string target_host, int target_port);
  ~Relay();
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  // Why the relay could not start; empty when it listens.
  const std::string& Error() const { return error_; }
  int port() const { return port_; }

  // Once Stall returns, no byte passes in either direction until Resume.
  // New clients are still accepted (and connected onwards) meanwhile.
  void Stall();
  void Resume();
  // Once Reset returns, both ends of every connection so far have been sent
  // a reset (RST), never a clean end of stream, and the clients' sockets
  // have taken it in. Later clients pass as before.
  void Reset();

 private:
  void Loop();
  void Wake();
  void Accept();
  // Passes what one side sent to the other; false when either side is gone.
  bool Pass(int from, int to);

  std::string target_host_;
  int target_port_;
  std::string error_;
  int listen_fd_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};
  std::mutex mu_;  // held while bytes pass, so Stall waits for a pass in progress
  bool stalled_ = false;
  int resets_ = 0;  // Reset calls so far
  std::atomic<bool> stopping_{false};
  std::vector<std::pair<int, int>> links_;  // client, upstream; under mu_
  std::thread thread_;
};

}  // namespace testsupport
