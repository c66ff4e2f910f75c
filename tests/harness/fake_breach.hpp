#pragma once
// The fake password range API (tools/fakebreach/fakebreach.py, Python's
// standard library only) in a process of its own on loopback, for tests of
// the breach check. It tells what it was asked through its standard error.
#include <memory>
#include <string>
#include <vector>

#include "harness/process.hpp"

namespace harness {

class FakeBreach {
 public:
  enum class Mode { kAnswer, kHang, kGarbage };
  // passwords: the ones it lists (a password named twice is seen twice).
  explicit FakeBreach(const std::vector<std::string>& passwords);

  bool ready() const { return error_.empty(); }
  std::string why() const { return error_; }
  // The base to append a prefix to: "http://127.0.0.1:port/range/".
  std::string url() const { return "http://" + address_ + "/range/"; }

  // Changes how it answers from now on; false when it did not take the change.
  [[nodiscard]] bool SetMode(Mode mode);
  // Ends the process: from now on nothing listens at url().
  void Stop();

  struct Received {
    std::string target;       // "/range/ABCDE"
    std::string add_padding;  // the Add-Padding header's value, "" when absent
  };
  // The range requests received so far, oldest first.
  std::vector<Received> Requests() const;

 private:
  TempDir dir_;
  std::unique_ptr<Process> process_;
  std::string address_;
  std::string error_;
};

}  // namespace harness
