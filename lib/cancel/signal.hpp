#pragma once
// Word that whoever asked for a piece of work has gone (a client that closed
// its connection), so the work may stop at its next wait. Raised at most
// once. While the work waits on something that can be given up early (a
// statement, a place in a queue), that wait watches the signal.
//
// Used on one thread: the one that runs the work.

namespace cancel {

class Signal {
 public:
  // What to do when the signal is raised during a wait.
  class Watcher {
   public:
    virtual void Raised() = 0;

   protected:
    ~Watcher() = default;
  };

  Signal() = default;
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  bool raised() const { return raised_; }

  // Raises it and tells the watcher, if any, once.
  void Raise() {
    if (raised_) return;
    raised_ = true;
    if (Watcher* w = watcher_) {
      watcher_ = nullptr;
      w->Raised();
    }
  }

  // One wait at a time: the work waits for one thing at a time.
  void Watch(Watcher& w) { watcher_ = &w; }
  void Unwatch(const Watcher& w) {
    if (watcher_ == &w) watcher_ = nullptr;
  }

 private:
  bool raised_ = false;
  Watcher* watcher_ = nullptr;
};

// Watches a signal (which may be null) for as long as it lives.
class Watching {
 public:
  Watching(Signal* signal, Signal::Watcher& w) : signal_(signal), w_(w) {
    if (signal_) signal_->Watch(w_);
  }
  ~Watching() {
    if (signal_) signal_->Unwatch(w_);
  }
  Watching(const Watching&) = delete;
  Watching& operator=(const Watching&) = delete;

 private:
  Signal* const signal_;
  Signal::Watcher& w_;
};

}  // namespace cancel
