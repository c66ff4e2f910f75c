#pragma once
// A counting semaphore that bounds the memory held by key derivations running
// at once. A derivation takes as many slots as it needs 64 MiB units (at least
// one, at most all), so a burst of logins queues instead of exhausting memory.
#include <condition_variable>
#include <mutex>

namespace crypto {

class DerivationSlots {
 public:
  explicit DerivationSlots(unsigned slots);
  DerivationSlots(const DerivationSlots&) = delete;
  DerivationSlots& operator=(const DerivationSlots&) = delete;

  // Holds its slots until destroyed.
  class Lease {
   public:
    Lease(Lease&& other) noexcept : owner_(other.owner_), weight_(other.weight_) { other.owner_ = nullptr; }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Lease& operator=(Lease&&) = delete;
    ~Lease();

   private:
    friend class DerivationSlots;
    Lease(DerivationSlots* owner, unsigned weight) : owner_(owner), weight_(weight) {}
    DerivationSlots* owner_;
    unsigned weight_;
  };

  // Waits until weight slots are free (weight is clamped to 1..capacity).
  Lease Acquire(unsigned weight);

  unsigned capacity() const { return capacity_; }

 private:
  void Release(unsigned weight);

  const unsigned capacity_;
  std::mutex mutex_;
  std::condition_variable freed_;
  unsigned free_;
};

// The process-wide slots: one per logical processor.
DerivationSlots& SharedDerivationSlots();

}  // namespace crypto
