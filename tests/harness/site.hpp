#pragma once
// The real server binary started for a test: its own port, working
// directory (with the site's ui/, static/ and favicon.ico linked in unless
// the test brings its own) and settings.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "harness/client.hpp"
#include "harness/process.hpp"

namespace harness {

struct SiteOptions {
  std::vector<std::string> args;  // extra flags; -addr is added
  bool production = false;        // -production, listening on -prodaddr (the free port) instead
  std::map<std::string, std::optional<std::string>> env;  // on top of the defaults below
  bool link_site_files = true;                            // ui/, static/, favicon.ico
  // Run as the unprivileged user nobody (through setpriv) when the tests run
  // as root, so that file permissions apply to the server as in production.
  bool unprivileged = false;
};

// True when the server exited because another program held its port.
bool PortWasTaken(Process& server);

// Settings a test site gets unless the test overrides them.
std::map<std::string, std::optional<std::string>> DefaultSiteEnv();

// Starts on a free port; when another program takes that port before the
// server binds it (the server logs the bind failure and exits 1), starts
// again on a fresh one.
class Site {
 public:
  explicit Site(SiteOptions options = {});
  int port() const { return port_; }
  const std::string& dir() const { return dir_.path(); }
  Process& process() { return *process_; }
  bool started() const { return started_; }
  // Log messages (stamps stripped) written since the start.
  std::vector<std::string> Messages() const;

 private:
  TempDir dir_;
  int port_;
  std::unique_ptr<Process> process_;
  bool started_ = false;
};

}  // namespace harness
