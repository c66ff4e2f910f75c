// Lines gathered per turn of a thread's loop must reach standard error whole,
// in each thread's order, and all of them, whatever the other threads write.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "log/log.hpp"

namespace {

// Standard error goes to a pipe for the life of the object, as it does
// under a supervisor; a thread drains it.
class CapturedStderr {
 public:
  CapturedStderr() {
    int ends[2];
    if (::pipe(ends) != 0) throw std::runtime_error("pipe");
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(ends[1], STDERR_FILENO);
    ::close(ends[1]);
    reader_ = std::thread([this, fd = ends[0]] {
      char buffer[65536];
      for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
        std::lock_guard lock(mu_);
        text_.append(buffer, static_cast<size_t>(n));
      }
      ::close(fd);
    });
  }
  ~CapturedStderr() { Restore(); }
  // Standard error as it was; everything written is then in Text.
  void Restore() {
    if (saved_ < 0) return;
    ::dup2(saved_, STDERR_FILENO);  // closes the pipe's last writing end
    ::close(saved_);
    saved_ = -1;
    reader_.join();
  }
  // What came so far, once it ends with ending (or after two seconds): a
  // write has returned before the reader takes its bytes.
  std::string Text(std::string_view ending = "") {
    for (int i = 0; i < 1000; ++i) {
      {
        std::lock_guard lock(mu_);
        if (!ending.empty() && text_.ends_with(ending)) return text_;
      }
      if (ending.empty() && i == 10) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  int saved_ = -1;
  std::thread reader_;
  std::mutex mu_;
  std::string text_;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(LineBatch, HoldsTheTurnsLinesUntilFlushedThenWritesThemInOrder) {
  CapturedStderr err;
  int scheduled = 0;
  {
    logging::LineBatch batch([&] { ++scheduled; });
    logging::Print("first");
    logging::Print("second\n");
    EXPECT_EQ(scheduled, 1);  // once for the turn, not per line
    EXPECT_EQ(err.Text(), "");
    batch.Flush();
    const auto lines = Lines(err.Text(" second\n"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d first)")))
        << lines[0];
    EXPECT_TRUE(lines[1].ends_with(" second")) << lines[1];

    logging::Print("third");
    EXPECT_EQ(scheduled, 2);  // the next turn
    logging::FlushThisThread();
    EXPECT_TRUE(err.Text(" third\n").ends_with(" third\n"));

    // Before an answer leaves, the lines of the turn so far are written, in order.
    logging::Print("request line");
    logging::Print("its failure");
    EXPECT_TRUE(err.Text().ends_with(" third\n"));
    logging::FlushBeforeAnswer();
    const auto written = Lines(err.Text(" its failure\n"));
    ASSERT_GE(written.size(), 2u);
    EXPECT_TRUE(written[written.size() - 2].ends_with(" request line"));
    EXPECT_TRUE(written.back().ends_with(" its failure"));
    logging::Print("left at the end");
  }
  // The batch's end writes what it held, and the thread writes at once again.
  EXPECT_TRUE(err.Text(" left at the end\n").ends_with(" left at the end\n"));
  logging::Print("unbatched");
  EXPECT_TRUE(err.Text(" unbatched\n").ends_with(" unbatched\n"));
  EXPECT_EQ(scheduled, 4);
}

// Threads with batches of all sizes and threads without, all at once, with
// lines longer than a pipe writes whole among them.
TEST(LineBatch, ConcurrentThreadsKeepEveryLineWholeAndInOrder) {
  constexpr int kThreads = 8;
  constexpr int kLines = 3000;
  CapturedStderr err;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      const bool batched = t % 4 != 3;
      std::optional<logging::LineBatch> batch;
      if (batched) batch.emplace([] {});
      for (int i = 0; i < kLines; ++i) {
        // Every 500th line is longer than PIPE_BUF.
        const std::string filler(i % 500 == 0 ? PIPE_BUF + 100 : i % 37, 'x');
        logging::Print("thread " + std::to_string(t) + " line " + std::to_string(i) + " " + filler);
        if (batched && i % (t + 2) == 0) batch->Flush();  // turns of different lengths
      }
    });
  }
  for (auto& thread : threads) thread.join();
  err.Restore();

  const std::regex line(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d thread (\d+) line (\d+) (x*))");
  std::map<int, int> next;
  for (const std::string& text : Lines(err.Text())) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m, line)) << text.substr(0, 200);
    const int t = std::stoi(m[1]), i = std::stoi(m[2]);
    ASSERT_EQ(i, next[t]) << "thread " << t;
    ASSERT_EQ(m[3].length(), i % 500 == 0 ? PIPE_BUF + 100 : i % 37);
    ++next[t];
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kLines) << "thread " << t;
}

}  // namespace
