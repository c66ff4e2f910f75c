/*
 * Runs a child program and lets a test watch it from outside. The constructor forks and execs,
 * with standard error going to a temporary file; the readers open that file afresh on each call,
 * so they work while the child runs and after it has ended. Running() polls and reaps, and stores
 * the result in status_, which from then on keeps the other methods from waiting for or signalling
 * that pid. The port queries join two views under /proc: the listening sockets of the network
 * namespace and the descriptors of this one process.
 */
#include "harness/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

extern char** environ;

namespace harness {

std::string BuildDir() { return TEST_BUILD_DIR; }
std::string SourceDir() { return TEST_SOURCE_DIR; }

TempDir::TempDir() {
  char tmpl[] = "/tmp/sitetest-XXXXXX";
  path_ = ::mkdtemp(tmpl);
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

Process::Process(std::vector<std::string> argv, std::map<std::string, std::optional<std::string>> env,
                 std::string cwd) {
  char tmpl[] = "/tmp/sitetest-stderr-XXXXXX";
  int err_fd = ::mkstemp(tmpl);
  stderr_path_ = tmpl;

  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    // Only the first '=' separates: A=b=c gives the name A and the value b=c.
    size_t eq = kv.find('=');
    if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (auto& [k, v] : env) {
    if (v)
      vars[k] = *v;
    else
      vars.erase(k);
  }
  std::vector<std::string> env_strings;
  for (auto& [k, v] : vars) env_strings.push_back(k + "=" + v);
  // Everything the child needs is built before fork(): other threads of the
  // test may hold the allocator's lock at that moment, and a child that
  // allocates can wait for it for ever. The child makes only
  // async-signal-safe calls.
  std::vector<char*> args, envp;
  // These arrays point into argv and env_strings, so neither vector may change before the execve.
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  const char* dir = cwd.empty() ? nullptr : cwd.c_str();

  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(err_fd, STDERR_FILENO);
    int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, STDIN_FILENO);
    ::dup2(devnull, STDOUT_FILENO);
    // Nothing else of the test's crosses over: Asio's sockets are not
    // close-on-exec, and a child holding the fake Stripe's listener (say)
    // would be listening on it too.
    if (::close_range(3, ~0U, 0) != 0)
      for (int fd = 3; fd < 4096; ++fd) ::close(fd);
    // The directory changes first, so a relative args[0] is looked up in cwd. A failure here or in
    // execve shows up as exit status 127.
    if (dir && ::chdir(dir) != 0) ::_exit(127);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::close(err_fd);
}

void Process::Signal(int signal) {
  // After reaping, the kernel may give the number to an unrelated process, so a stored status
  // stops the signal.
  if (pid_ > 0 && !status_) ::kill(pid_, signal);
}

Process::~Process() {
  Kill();
  ::unlink(stderr_path_.c_str());
}

bool Process::Running() {
  if (status_ || pid_ <= 0) return false;
  int st = 0;
  pid_t r = ::waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    // Death by a signal is stored as 128 plus its number, as shells do: SIGTERM, 15, becomes 143.
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return false;
  }
  return true;
}

bool Process::WaitForPort(int port, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // Asked first, so a child that dies while starting ends the wait at once instead of using up
    // the timeout.
    if (!Running()) return false;
    if (ListensOn(port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

namespace {

// The IPv4 and IPv6 TCP sockets listening in the process's network
// namespace, as the kernel lists them: inode to port.
std::map<std::string, int> ListeningSockets(pid_t pid) {
  std::map<std::string, int> sockets;
  for (const char* table : {"tcp", "tcp6"}) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/net/" + table);
    std::string line;
    std::getline(in, line);  // column names
    while (std::getline(in, line)) {
      // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
      std::istringstream fields(line);
      std::string sl, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> sl >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      // The address is hexadecimal, with the port after the last colon: 0100007F:1F90 is port
      // 8080.
      const auto colon = local.rfind(':');
      if (state == "0A" && colon != std::string::npos)
        sockets[inode] = static_cast<int>(std::strtol(local.c_str() + colon + 1, nullptr, 16));
    }
  }
  return sockets;
}

}  // namespace

bool Process::ListensOn(int port) const { return ListeningPorts().contains(port); }

std::set<int> Process::ListeningPorts() const {
  std::set<int> ports;
  if (pid_ <= 0 || status_) return ports;
  const std::map<std::string, int> sockets = ListeningSockets(pid_);
  if (sockets.empty()) return ports;
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", ec)) {
    std::error_code link_ec;
    // A descriptor may be closed between the listing and this call; the error then leaves an empty
    // target, which the prefix test drops.
    const std::string target = std::filesystem::read_symlink(fd.path(), link_ec).string();
    // "socket:[12345]"
    if (!target.starts_with("socket:[")) continue;
    // The prefix is 8 characters and the closing bracket one more: the 14 of socket:[12345] leave
    // 5, the inode 12345.
    if (auto it = sockets.find(target.substr(8, target.size() - 9)); it != sockets.end())
      ports.insert(it->second);
  }
  return ports;
}

std::optional<int> Process::Wait(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (Running()) {
    // Running() is asked before the clock, so a child that ended during the last sleep is still
    // reported after the deadline.
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status_;
}

void Process::Kill() {
  if (Running()) {
    ::kill(pid_, SIGKILL);
    int st = 0;
    ::waitpid(pid_, &st, 0);
    status_ = 128 + SIGKILL;
  }
}

std::string Process::Stderr() const {
  std::ifstream in(stderr_path_, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> Process::Lines() const {
  std::vector<std::string> out;
  std::stringstream ss(Stderr());
  for (std::string line; std::getline(ss, line);) out.push_back(line);
  return out;
}

bool Process::WaitForLine(const std::string& text, std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // The body runs before the clock is read, so even a zero timeout looks once, and text written
  // before the call counts too.
  do {
    if (Stderr().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

std::string LogMessage(const std::string& line) {
  static const std::regex stamp(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  std::smatch m;
  if (!std::regex_search(line, m, stamp)) return "";
  return line.substr(m.length(0));
}

}  // namespace harness
