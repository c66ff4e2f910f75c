/*
 * Counts slots, waiters and admissions under one mutex. Acquire takes slots from free_, waiting on
 * freed_ if it must, and the Lease it returns gives them back through Release, which wakes the
 * waiters. Admit takes no slots, only a counted place that its Admission returns through Leave.
 * Both handles keep a plain pointer, so the object must outlive them.
 */
#include "crypto/derivation_slots.hpp"

#include <algorithm>

#include "host/processors.hpp"

namespace crypto {

DerivationSlots::DerivationSlots(unsigned slots, unsigned max_waiting)
    : capacity_(std::max(1u, slots)), free_(capacity_), max_waiting_(max_waiting) {}

DerivationSlots::Lease::~Lease() {
  if (owner_) owner_->Release(weight_);
}

err::Result<DerivationSlots::Lease> DerivationSlots::Acquire(unsigned weight) {
  // Without the upper bound, a weight above the capacity would wait forever.
  weight = std::clamp(weight, 1u, capacity_);
  std::unique_lock lock(mutex_);
  if (free_ < weight) {
    if (waiting_ >= max_waiting_) {
      ++refused_;
      return err::Fail(ErrHashingBusy);
    }
    ++waiting_;
    freed_.wait(lock, [&] { return free_ >= weight; });
    --waiting_;
  }
  free_ -= weight;
  ++running_;
  ++derived_;
  return Lease(this, weight);
}

DerivationSlots::Admission::~Admission() {
  if (owner_) owner_->Leave();
}

err::Result<DerivationSlots::Admission> DerivationSlots::Admit() {
  std::lock_guard lock(mutex_);
  // With 4 slots and 16 waiters allowed, a 21st admission is refused while 20 are held, even if
  // slots are free.
  if ((free_ == 0 && waiting_ >= max_waiting_) || admitted_ >= capacity_ + max_waiting_) {
    ++refused_;
    return err::Fail(ErrHashingBusy);
  }
  ++admitted_;
  return Admission(this);
}

void DerivationSlots::Leave() {
  std::lock_guard lock(mutex_);
  --admitted_;
}

void DerivationSlots::SetMaxWaiting(unsigned max_waiting) {
  std::lock_guard lock(mutex_);
  max_waiting_ = max_waiting;
}

unsigned DerivationSlots::max_waiting() const {
  std::lock_guard lock(mutex_);
  return max_waiting_;
}

unsigned DerivationSlots::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

DerivationSlots::Stats DerivationSlots::Statistics() const {
  std::lock_guard lock(mutex_);
  return {.running = running_, .waiting = waiting_, .refused = refused_, .derived = derived_};
}

void DerivationSlots::Release(unsigned weight) {
  {
    std::lock_guard lock(mutex_);
    free_ += weight;
    --running_;
  }
  // Wakes all because weights differ: a single wake-up could reach a waiter still short of slots
  // while another could run.
  freed_.notify_all();
}

DerivationSlots& SharedDerivationSlots() {
  // Never destroyed, so a derivation still running at exit can release its slots.
  static DerivationSlots& slots =
      *new DerivationSlots(host::LogicalProcessors(), kDefaultWaitersPerSlot * host::LogicalProcessors());
  return slots;
}

}  // namespace crypto
