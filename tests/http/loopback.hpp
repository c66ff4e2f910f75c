#pragma once
// A plain socket client for tests of servers on the loopback interface.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace loopback {

inline int Connect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Waits until a server started on another thread accepts on the port.
inline void WaitUntilAccepting(int port) {
  for (int i = 0; i < 1000; ++i) {
    if (int fd = Connect(port); fd >= 0) {
      ::close(fd);
      return;
    }
    std::this_thread::yield();
  }
}

// Reads until the server closes the connection (or a generous limit passes,
// which fails the caller's comparison).
inline std::string ReadToEnd(int fd) {
  std::string got;
  char buf[4096];
  pollfd p{.fd = fd, .events = POLLIN};
  while (::poll(&p, 1, 30000) == 1) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

inline void SendAll(int fd, const std::string& bytes) {
  for (size_t sent = 0; sent < bytes.size();) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

// Sends raw bytes, ends the client's side and returns all the server wrote.
inline std::string Exchange(int port, const std::string& raw) {
  int fd = Connect(port);
  if (fd < 0) return "no connection";
  SendAll(fd, raw);
  ::shutdown(fd, SHUT_WR);
  std::string got = ReadToEnd(fd);
  ::close(fd);
  return got;
}

}  // namespace loopback
