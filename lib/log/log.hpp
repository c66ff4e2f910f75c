#pragma once
// The process logger: one line per call on standard error, prefixed with the
// local date and time ("2006/01/02 15:04:05 "), a newline added when the
// message lacks one, each line written whole.
//
// A thread that runs an event loop holds a LineBatch while it does: the lines
// it prints meanwhile are kept, in order, and written together when the loop
// comes round to the batch's flush or before the thread's next answer leaves
// (FlushBeforeAnswer), whichever comes first: one write for the lines of
// several requests instead of one per line, and whoever reads the log after
// an answer finds every line its request wrote. Other threads write each
// line at once.
#include <functional>
#include <string>
#include <string_view>

namespace logging {

void Print(std::string_view message);

// Logs the message, then ends the process with exit status 1 (this thread's
// batched lines are written first).
[[noreturn]] void Fatal(std::string_view message);

class LineBatch {
 public:
  // Gathers the lines this thread prints until it is destroyed. schedule is
  // called when a line enters the empty batch: it must have Flush called
  // on this thread soon (posted to the thread's event loop).
  explicit LineBatch(std::function<void()> schedule);
  // Writes what it holds; the thread's lines are written at once again (or
  // go to the batch it replaced).
  ~LineBatch();
  LineBatch(const LineBatch&) = delete;
  LineBatch& operator=(const LineBatch&) = delete;

  // Writes the lines held, in order.
  void Flush();

 private:
  friend void Print(std::string_view message);
  void Add(std::string_view message);
  std::function<void()> schedule_;
  std::string lines_;
  LineBatch* replaced_;
};

// Writes the lines the calling thread's batch holds, if it has one: before
// work goes to another thread whose lines must follow them.
void FlushThisThread();
// The same before an answer leaves, so that whoever reads the log after it
// finds the lines of its request there.
void FlushBeforeAnswer();

}  // namespace logging
