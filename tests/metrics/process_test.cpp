// The process metrics read this very test process from /proc.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "metrics/process.hpp"

namespace {

TEST(ProcessMetrics, ReadThisProcess) {
  const auto fds = metrics::OpenFileDescriptors();
  ASSERT_TRUE(fds);
  const int fd = ::open("/proc/self/stat", O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(metrics::OpenFileDescriptors(), *fds + 1);
  ::close(fd);
  EXPECT_EQ(metrics::OpenFileDescriptors(), *fds);

  // Touching 64 MiB makes it resident.
  const auto before = metrics::ResidentMemoryBytes();
  ASSERT_TRUE(before);
  std::vector<char> block(64 << 20, 1);
  const auto after = metrics::ResidentMemoryBytes();
  ASSERT_TRUE(after);
  EXPECT_GE(*after - *before, 60.0 * (1 << 20)) << block[12345];

  const auto stat = metrics::ReadProcessStat();
  ASSERT_TRUE(stat);
  const double now = static_cast<double>(std::time(nullptr));
  // Started before now, and not long before (a test binary lives seconds).
  EXPECT_LE(stat->start_time_seconds, now + 1);
  EXPECT_GE(stat->start_time_seconds, now - 600);
  EXPECT_GE(stat->cpu_seconds, 0);

  ASSERT_TRUE(metrics::MaxFileDescriptors());
  EXPECT_GT(*metrics::MaxFileDescriptors(), *fds);
}

}  // namespace
