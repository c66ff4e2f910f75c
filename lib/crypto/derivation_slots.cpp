#include "crypto/derivation_slots.hpp"

#include <algorithm>

#include "crypto/processors.hpp"

namespace crypto {

DerivationSlots::DerivationSlots(unsigned slots) : capacity_(std::max(1u, slots)), free_(capacity_) {}

DerivationSlots::Lease::~Lease() {
  if (owner_) owner_->Release(weight_);
}

DerivationSlots::Lease DerivationSlots::Acquire(unsigned weight) {
  weight = std::clamp(weight, 1u, capacity_);
  std::unique_lock lock(mutex_);
  freed_.wait(lock, [&] { return free_ >= weight; });
  free_ -= weight;
  return Lease(this, weight);
}

void DerivationSlots::Release(unsigned weight) {
  {
    std::lock_guard lock(mutex_);
    free_ += weight;
  }
  freed_.notify_all();
}

DerivationSlots& SharedDerivationSlots() {
  // Never destroyed, so a derivation still running at exit can release its slots.
  static DerivationSlots& slots = *new DerivationSlots(LogicalProcessors());
  return slots;
}

}  // namespace crypto
