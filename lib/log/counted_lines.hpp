#pragma once
// Log lines that a flood cannot multiply: at most one line per second per
// kind of event, counting the events it stands for. The first event after a
// quiet second is written at once; the ones that follow within the second
// are counted and written by Flush once the second has passed, as
//   <what> for 1,234 attempts in the last second: <detail of the latest>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace logging {

class CountedLines {
 public:
  using Clock = std::chrono::steady_clock;
  using Writer = std::function<void(std::string_view line)>;

  // Lines go to the process logger unless a writer is given.
  explicit CountedLines(Writer write = {});
  CountedLines(const CountedLines&) = delete;
  CountedLines& operator=(const CountedLines&) = delete;

  // One event of a kind (a fixed name: "address"), what happened (a fixed
  // text: "login refused") and the detail of this one ("address 203.0.113.5
  // over its limit").
  void Note(std::string_view kind, std::string_view what, std::string detail,
            Clock::time_point now = Clock::now());
  // Writes the counts held back for a second or more; call it often (a few
  // times a second) so no count waits much longer than its second.
  void Flush(Clock::time_point now = Clock::now());

 private:
  struct Kind {
    bool written = false;
    Clock::time_point last_written{};
    std::uint64_t pending = 0;
    std::string what;
    std::string detail;  // of the latest event held back
  };
  void Write(Kind& kind, Clock::time_point now);

  Writer write_;
  std::mutex mutex_;
  std::map<std::string, Kind, std::less<>> kinds_;  // a few fixed texts
};

// "1,234": the thousands grouped with commas.
std::string GroupThousands(std::uint64_t n);

}  // namespace logging
