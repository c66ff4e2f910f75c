#pragma once
// A fair share of password hashing per client: each client (an address) may
// hold a few derivations running or queued at once. A client beyond its
// share is refused before it takes a place in the hashing queue, so a flood
// from one address leaves the queue to everyone else.
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "error/error.hpp"

namespace crypto {

// The client already holds its whole share; a retry a second later may pass.
inline const err::Error ErrShareInUse{err::Code::kResourceExhausted,
                                      "password hashing: the client's share is in use"};

// Derivations one client may have running or queued at once.
inline constexpr unsigned kDefaultSharePerClient = 2;

class ClientShares {
 public:
  explicit ClientShares(unsigned per_client = kDefaultSharePerClient)
      : per_client_(per_client ? per_client : 1) {}
  ClientShares(const ClientShares&) = delete;
  ClientShares& operator=(const ClientShares&) = delete;

  // One place of a client's share, held until destroyed.
  class Share {
   public:
    Share(Share&& other) noexcept : owner_(other.owner_), client_(std::move(other.client_)) {
      other.owner_ = nullptr;
    }
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;
    Share& operator=(Share&&) = delete;
    ~Share();

   private:
    friend class ClientShares;
    Share(ClientShares* owner, std::string client) : owner_(owner), client_(std::move(client)) {}
    ClientShares* owner_;
    std::string client_;
  };

  // A place for the client, or ErrShareInUse at once when it holds them all.
  err::Result<Share> Take(std::string_view client);

  // Clients holding a place now (each entry goes with its last place).
  std::size_t clients() const;

 private:
  void Release(const std::string& client);

  const unsigned per_client_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, unsigned> held_;
};

}  // namespace crypto
