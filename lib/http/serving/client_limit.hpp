#pragma once
// The connections each client holds open at once, counted when a connection
// is accepted and when it closes, so that one client cannot take every place.
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace http::serving {

// Shared by the accepting thread and the I/O threads that close connections.
class ClientConnections {
 public:
  // Counts one more connection of client unless it has limit open already.
  bool Take(const std::string& client, size_t limit);
  void Release(const std::string& client);

 private:
  std::mutex mu_;
  std::unordered_map<std::string, size_t> open_;  // no entry for a client with none
};

}  // namespace http::serving
