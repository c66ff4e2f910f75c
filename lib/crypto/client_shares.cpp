/*
 * Counts each client's places in a map guarded by a mutex: Take adds one, and destroying the
 * returned Share gives it back.
 */
#include "crypto/client_shares.hpp"

namespace crypto {

ClientShares::Share::~Share() {
  if (owner_) owner_->Release(client_);
}

err::Result<ClientShares::Share> ClientShares::Take(std::string_view client) {
  std::lock_guard lock(mutex_);
  unsigned& held = held_[std::string(client)];
  // A new entry starts at 0 and the limit is at least 1, so a refusal never leaves an empty entry
  // behind.
  if (held >= per_client_) return err::Fail(ErrShareInUse);
  ++held;
  return Share(this, std::string(client));
}

std::size_t ClientShares::clients() const {
  std::lock_guard lock(mutex_);
  return held_.size();
}

void ClientShares::Release(const std::string& client) {
  std::lock_guard lock(mutex_);
  auto it = held_.find(client);
  if (it != held_.end() && --it->second == 0) held_.erase(it);
}

}  // namespace crypto
