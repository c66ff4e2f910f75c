// Freed memory goes back to the system when asked, whichever allocator the
// build links.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <vector>

#include "heap/heap.hpp"

namespace {

std::size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

TEST(Heap, FreedSmallBlocksGoBackWhenAsked) {
  constexpr std::size_t kBlock = 1024, kBlocks = 64 * 1024;  // 64 MiB in blocks a request would use
  const std::size_t before = ResidentBytes();
  {
    std::vector<std::unique_ptr<char[]>> blocks;
    blocks.reserve(kBlocks);
    for (std::size_t i = 0; i < kBlocks; ++i) {
      blocks.emplace_back(new char[kBlock]);
      blocks.back()[0] = blocks.back()[kBlock - 1] = static_cast<char>(i);  // touched: resident
    }
    ASSERT_GT(ResidentBytes(), before + 48 * 1024 * 1024);
  }
  heap::GiveBackFreeMemory();
  EXPECT_LT(ResidentBytes(), before + 16 * 1024 * 1024);
}

}  // namespace
