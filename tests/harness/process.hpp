#pragma once
// A child process for end-to-end tests: started with its own arguments,
// environment and working directory; standard error captured to a file.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/ports.hpp"

namespace harness {

std::string BuildDir();
std::string SourceDir();
using testsupport::FreePort;
// A fresh empty directory under /tmp, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

class Process {
 public:
  // env: variables set (or, with an empty optional, removed) on top of ours.
  Process(std::vector<std::string> argv, std::map<std::string, std::optional<std::string>> env,
          std::string cwd);
  ~Process();
  Process(const Process&) = delete;

  // Waits until this process itself listens on the loopback port (not some
  // other program that took the port first), or the process ends.
  bool WaitForPort(int port, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // True when one of this process's own sockets listens on the TCP port.
  bool ListensOn(int port) const;
  // The TCP ports this process's own sockets listen on.
  std::set<int> ListeningPorts() const;
  // Waits for the process to end; its exit status, or nullopt on time-out / signal.
  std::optional<int> Wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  bool Running();
  void Kill();
  // Sends the signal to the process.
  void Signal(int signal);

  std::string Stderr() const;
  // The captured standard error split into lines (without newlines).
  std::vector<std::string> Lines() const;
  // Waits until a line containing text appears (log lines follow the answer closely).
  bool WaitForLine(const std::string& text,
                   std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string stderr_path_;
};

// Strips the "YYYY/MM/DD HH:MM:SS " stamp from a log line; "" if the line lacks one.
std::string LogMessage(const std::string& line);

}  // namespace harness
