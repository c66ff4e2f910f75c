#include "crypto/derivation_slots.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

namespace {

using crypto::DerivationSlots;

// With every slot held and the queue full, one more derivation is refused at
// once (and so is a request for a place before one); the ones queued still
// get their slots once the holders let go.
TEST(DerivationSlots, RefusesBeyondTheQueueAndServesTheQueued) {
  const struct { unsigned slots, max_waiting; } cases[] = {{1, 0}, {1, 1}, {2, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.slots << " slots, " << c.max_waiting << " may wait");
    DerivationSlots slots(c.slots, c.max_waiting);
    std::vector<std::optional<err::Result<DerivationSlots::Lease>>> held(c.slots);
    for (auto& lease : held) {
      lease.emplace(slots.Acquire(1));
      ASSERT_TRUE(*lease);
    }
    // Every slot held, the queue not full: room for one more.
    if (c.max_waiting > 0) {
      EXPECT_TRUE(slots.Admit());
    }
    std::atomic<unsigned> served{0};
    std::vector<std::thread> waiters;
    for (unsigned i = 0; i < c.max_waiting; ++i)
      waiters.emplace_back([&] { served += slots.Acquire(1).has_value(); });
    while (slots.waiting() < c.max_waiting) std::this_thread::yield();

    // Asked before a derivation, the answer is the refusal's, counted too.
    auto no_room = slots.Admit();
    ASSERT_FALSE(no_room);
    EXPECT_EQ(no_room.error(), crypto::ErrHashingBusy);
    auto refused = slots.Acquire(1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), crypto::ErrHashingBusy);
    EXPECT_EQ(refused.error().code(), err::Code::kResourceExhausted);
    EXPECT_EQ(slots.waiting(), c.max_waiting);
    auto stats = slots.Statistics();
    EXPECT_EQ(stats.running, c.slots);
    EXPECT_EQ(stats.waiting, c.max_waiting);
    EXPECT_EQ(stats.refused, 2u);

    held.clear();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(served.load(), c.max_waiting);
    EXPECT_EQ(slots.waiting(), 0u);
    stats = slots.Statistics();
    EXPECT_EQ(stats.running, 0u);  // the served waiters let go of their slots too
    EXPECT_EQ(stats.refused, 2u);
    // Nothing held, nothing queued: a derivation gets a slot again.
    EXPECT_TRUE(slots.Acquire(1));
  }
}

// Places are held from before the work that feeds a derivation: as many as
// the slots and the queue take, whatever they run, and one more once one ends.
TEST(DerivationSlots, AdmitsAsManyAsTheSlotsAndTheQueueTake) {
  DerivationSlots slots(2, 3);
  std::vector<DerivationSlots::Admission> held;
  for (int i = 0; i < 5; ++i) {
    auto place = slots.Admit();
    ASSERT_TRUE(place);
    held.push_back(std::move(*place));
  }
  auto beyond = slots.Admit();
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error(), crypto::ErrHashingBusy);
  EXPECT_EQ(slots.Statistics().refused, 1u);
  // A derivation itself is not refused for them: the slots are free.
  EXPECT_TRUE(slots.Acquire(1));
  held.pop_back();
  EXPECT_TRUE(slots.Admit());
}

TEST(DerivationSlots, ARaisedBoundLetsMoreWait) {
  DerivationSlots slots(1, 0);
  std::optional<err::Result<DerivationSlots::Lease>> held(slots.Acquire(1));
  ASSERT_TRUE(*held);
  ASSERT_FALSE(slots.Acquire(1));
  slots.SetMaxWaiting(1);
  EXPECT_EQ(slots.max_waiting(), 1u);
  std::atomic<bool> served{false};
  std::thread waiter([&] { served = slots.Acquire(1).has_value(); });
  while (slots.waiting() < 1) std::this_thread::yield();
  held.reset();
  waiter.join();
  EXPECT_TRUE(served);
}

}  // namespace
