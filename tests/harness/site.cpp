/*
 * Runs the server binary as a child process in a temporary directory, on a free loopback port,
 * with settings a test can override. The Site constructor links the assets, merges the
 * environment, builds the command line and waits until the child listens. When another program
 * took the port first, it tries again on a new one. A server that never listens leaves started()
 * false, so check that before connecting.
 */
#include "harness/site.hpp"

#include <unistd.h>

#include <filesystem>

namespace harness {

std::map<std::string, std::optional<std::string>> DefaultSiteEnv() {
  return {
      {"SESSION_HASH_KEY", "0123456789abcdef"},
      {"STRIPE_SECRET_KEY", "sk_test_harness"},
      {"STRIPE_WEBHOOK_SECRET", "whsec_harness"},
      {"BILLING_RETURN_URL", "http://127.0.0.1/account"},
      // Nothing listens here unless a test brings its own database / fake Stripe.
      {"DATABASE_DSN", "postgres://nobody@127.0.0.1:1/none?sslmode=disable&connect_timeout=2"},
      {"STRIPE_API_BASE", "http://127.0.0.1:1"},
      // Tests never reach the public range API: a test of the check brings the fake.
      {"PASSWORD_BREACH_URL", "off"},
  };
}

namespace {

constexpr int kStartAttempts = 5;

// The command line that runs argv as nobody when we are root.
std::vector<std::string> AsNobody(std::vector<std::string> argv) {
  // Switching user needs root, so for other callers the command stays as it is and the server runs
  // as the current user.
  if (::geteuid() != 0) return argv;
  std::vector<std::string> wrapped{"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  return wrapped;
}

}  // namespace

Site::Site(SiteOptions options) : port_(0) {
  namespace fs = std::filesystem;
  if (options.link_site_files) {
    for (const char* name : {"ui", "static", "favicon.ico"}) {
      fs::path src = fs::path(SourceDir()) / name;
      if (!fs::exists(src)) continue;
      fs::path dst = fs::path(dir_.path()) / name;
      if (fs::is_directory(src))
        fs::create_directory_symlink(src, dst);
      else
        fs::create_symlink(src, dst);
    }
  }
  if (options.unprivileged)  // nobody must be able to enter the working directory
    fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
  auto env = DefaultSiteEnv();
  // An empty optional is stored too, not skipped: it tells Process to remove that variable from
  // the child's environment.
  for (auto& [k, v] : options.env) env[k] = v;
  for (int attempt = 0; attempt < kStartAttempts && !started_; ++attempt) {
    port_ = FreePort();
    std::vector<std::string> argv{BuildDir() + "/server", options.production ? "-prodaddr" : "-addr",
                                  "127.0.0.1:" + std::to_string(port_)};
    if (options.production) argv.push_back("-production");
    argv.insert(argv.end(), options.args.begin(), options.args.end());
    if (options.unprivileged) argv = AsNobody(std::move(argv));
    process_ = std::make_unique<Process>(argv, env, dir_.path());
    started_ = process_->WaitForPort(port_);
    // Only a lost port earns another attempt; after other failures the loop stops and the last
    // process stays available for its output.
    if (!started_ && !PortWasTaken(*process_)) break;
  }
}

bool PortWasTaken(Process& server) {
  // Wait comes first, so standard error is searched only after an exit with status 1; a time-out
  // or signal gives nullopt, which never equals 1.
  return server.Wait() == 1 && server.Stderr().find(": bind: address already in use") != std::string::npos;
}

std::vector<std::string> Site::Messages() const {
  std::vector<std::string> out;
  for (const auto& line : process_->Lines()) out.push_back(LogMessage(line));
  return out;
}

}  // namespace harness
