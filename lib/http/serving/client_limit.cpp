/*
 * Keeps a count for each client key under one mutex and drops entries at zero.
 */
#include "http/serving/client_limit.hpp"

namespace http::serving {

bool ClientConnections::Take(const std::string& client, size_t limit) {
  std::lock_guard lock(mu_);
  size_t& open = open_[client];
  if (open >= limit) {
    // With a limit of 0 the lookup above has just inserted this entry.
    if (open == 0) open_.erase(client);
    return false;
  }
  ++open;
  return true;
}

void ClientConnections::Release(const std::string& client) {
  std::lock_guard lock(mu_);
  const auto it = open_.find(client);
  if (it != open_.end() && --it->second == 0) open_.erase(it);
}

}  // namespace http::serving
