#pragma once
// A counting semaphore that bounds the memory held by key derivations running
// at once, with a bounded queue in front of it. A derivation takes as many
// slots as it needs 64 MiB units (at least one, at most all), so a burst of
// logins queues instead of exhausting memory; once as many derivations wait as
// the queue holds, further ones are refused at once instead of tying up the
// threads that serve everything else.
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "error/error.hpp"

namespace crypto {

// Every slot is busy and the queue is full; a retry a little later may pass.
inline const err::Error ErrHashingBusy{err::Code::kResourceExhausted, "password hashing: queue full"};

// Derivations that may wait per slot unless set otherwise: enough to ride out
// a short burst, few enough that the waiters hold only a handful of threads.
inline constexpr unsigned kDefaultWaitersPerSlot = 4;

class DerivationSlots {
 public:
  // max_waiting: derivations that may wait for a slot at once (0: none wait).
  DerivationSlots(unsigned slots, unsigned max_waiting);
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

  // Takes weight slots (clamped to 1..capacity), waiting for them when the
  // queue has room; ErrHashingBusy at once when it has none.
  err::Result<Lease> Acquire(unsigned weight);

  // A place among the derivations the slots serve at once (running or
  // queued), held from before the work done only to feed a derivation
  // (reading the stored hash) until the derivation is done.
  class Admission {
   public:
    Admission(Admission&& other) noexcept : owner_(other.owner_) { other.owner_ = nullptr; }
    Admission(const Admission&) = delete;
    Admission& operator=(const Admission&) = delete;
    Admission& operator=(Admission&&) = delete;
    ~Admission();

   private:
    friend class DerivationSlots;
    explicit Admission(DerivationSlots* owner) : owner_(owner) {}
    DerivationSlots* owner_;
  };
  // ErrHashingBusy, counted as a refusal, when a derivation asked for now
  // would be refused, or when as many requests hold a place as the slots and
  // the queue take: those beyond are refused before they do that work, and
  // hold no memory meanwhile. A later Acquire may still refuse (derivations
  // that took no place, such as a new password's, queue too).
  err::Result<Admission> Admit();
  // Changes the queue's bound; waiters already queued keep their place.
  void SetMaxWaiting(unsigned max_waiting);

  unsigned capacity() const { return capacity_; }
  unsigned max_waiting() const;
  // Derivations waiting for slots now.
  unsigned waiting() const;

  // What the slots hold now and have refused since they were made, for monitoring.
  struct Stats {
    unsigned running = 0;  // derivations holding slots
    unsigned waiting = 0;  // derivations queued for slots
    std::uint64_t refused = 0;
    std::uint64_t derived = 0;  // derivations that took their slots, since start
  };
  Stats Statistics() const;

 private:
  void Release(unsigned weight);
  void Leave();

  const unsigned capacity_;
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  unsigned free_;
  unsigned waiting_ = 0;
  unsigned max_waiting_;
  unsigned running_ = 0;
  unsigned admitted_ = 0;  // Admissions held
  std::uint64_t refused_ = 0;
  std::uint64_t derived_ = 0;
};

// The process-wide slots: one per logical processor, kDefaultWaitersPerSlot
// waiters per slot until start-up sets the bound.
DerivationSlots& SharedDerivationSlots();

}  // namespace crypto
