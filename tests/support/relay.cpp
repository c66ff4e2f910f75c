#include "support/relay.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {
namespace {

int ConnectTo(const std::string& host, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (fd < 0 || ::inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

// send may take only part of the buffer, so the rest goes out in further rounds. MSG_NOSIGNAL
// turns a closed peer into a false return, where SIGPIPE could end the whole test process.
bool SendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Whether a socket bound to the loopback port is established (/proc/net/tcp).
bool Established(int port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the headings
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    const size_t colon = local.find(':');
    if (state == "01" && colon != std::string::npos &&
        std::stoi(local.substr(colon + 1), nullptr, 16) == port)
      return true;
  }
  return false;
}

}  // namespace

Relay::Relay(std::string target_host, int target_port)
    : target_host_(std::move(target_host)), target_port_(target_port) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The address asks for port 0, so getsockname is what reveals the port the kernel chose.
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listen_fd_, 64) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
      ::pipe2(wake_, O_CLOEXEC) != 0) {
    error_ = "relay: cannot listen on loopback";
    return;
  }
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { Loop(); });
}

Relay::~Relay() {
  stopping_ = true;
  Wake();
  if (thread_.joinable()) thread_.join();
  for (auto [client, upstream] : links_) {
    ::close(client);
    ::close(upstream);
  }
  for (int fd : {listen_fd_, wake_[0], wake_[1]})
    if (fd >= 0) ::close(fd);
}

void Relay::Stall() {
  std::lock_guard lock(mu_);
  stalled_ = true;
  Wake();
}

// While stalled, poll watches only the pipe and the listener and has no timeout; without the
// wake-up, bytes already waiting on the links would stay there.
void Relay::Resume() {
  std::lock_guard lock(mu_);
  stalled_ = false;
  Wake();
}

void Relay::Reset() {
  std::lock_guard lock(mu_);
  // The loop leaves its poll (and waits for the lock): a descriptor closed
  // while a poll holds it would end its connection only once the poll returns.
  Wake();
  std::vector<int> client_ports;
  for (auto [client, upstream] : links_) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    if (::getpeername(client, reinterpret_cast<sockaddr*>(&peer), &len) == 0)
      client_ports.push_back(ntohs(peer.sin_port));
    for (int fd : {client, upstream}) {
      // Closing with a zero linger time sends a reset.
      const linger abort{.l_onoff = 1, .l_linger = 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
      ::close(fd);
    }
  }
  // The kernel may take the reset in later (on a busy machine its network
  // work is deferred to a thread): wait until the clients' sockets have.
  for (int port : client_ports) {
    for (int i = 0; i < 500 && Established(port); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  links_.clear();
  ++resets_;
}

void Relay::Wake() {
  const char byte = 0;
  if (wake_[1] >= 0) (void)!::write(wake_[1], &byte, 1);  // a full pipe already wakes the loop
}

void Relay::Accept() {
  int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) return;
  int upstream = ConnectTo(target_host_, target_port_);
  if (upstream < 0) {
    ::close(client);
    return;
  }
  links_.emplace_back(client, upstream);
}

bool Relay::Pass(int from, int to) {
  char buf[65536];
  ssize_t n = ::recv(from, buf, sizeof buf, 0);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  return n > 0 && SendAll(to, buf, static_cast<size_t>(n));
}

void Relay::Loop() {
  while (!stopping_) {
    std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}};
    int resets = 0;
    {
      std::lock_guard lock(mu_);
      resets = resets_;
      if (!stalled_) {
        for (auto [client, upstream] : links_) {
          fds.push_back({client, POLLIN, 0});
          fds.push_back({upstream, POLLIN, 0});
        }
      }
    }
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents) {
      char drain[64];
      (void)!::read(wake_[0], drain, sizeof drain);  // only the wake-up matters
    }
    std::lock_guard lock(mu_);
    if (fds[1].revents & POLLIN) Accept();
    // The links polled were reset meanwhile: their descriptors are gone.
    if (stalled_ || resets_ != resets) continue;
    // Links are polled in pairs, in the order of links_ as it was then.
    std::vector<std::pair<int, int>> kept;
    for (size_t i = 0; i < (fds.size() - 2) / 2; ++i) {
      const auto [client, upstream] = links_[i];
      bool up = true;
      if (fds[2 + 2 * i].revents) up = Pass(client, upstream);
      if (up && fds[3 + 2 * i].revents) up = Pass(upstream, client);
      if (up) {
        kept.emplace_back(client, upstream);
      } else {
        ::close(client);
        ::close(upstream);
      }
    }
    // Links accepted during this round were not polled yet.
    for (size_t i = (fds.size() - 2) / 2; i < links_.size(); ++i) kept.push_back(links_[i]);
    links_ = std::move(kept);
  }
}

}  // namespace testsupport
