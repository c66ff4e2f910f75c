// The process frame over real HTTP: flags, start-up, log lines, security
// headers, the route table's redirects and the server's own rejections.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness/process.hpp"
#include "harness/site.hpp"

namespace {

using harness::Site;

// A listening loopback socket on a port the kernel picked, held while the
// object lives.
class HeldPort {
 public:
  HeldPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 1) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port_ = ntohs(a.sin_port);
  }
  ~HeldPort() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// "{port}" in text replaced by the port.
std::string WithPort(std::string text, int port) {
  const std::string placeholder = "{port}";
  if (auto at = text.find(placeholder); at != std::string::npos)
    text.replace(at, placeholder.size(), std::to_string(port));
  return text;
}

// Every way the binary refuses to start, or stops at once: its exit status
// and the lines it writes.
TEST(StartUp, ExitStatusAndMessage) {
  const std::string usage = "  -addr string\n    \tHTTP network addr (default \"127.0.0.1:8080\")\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;  // "{port}" is a port another socket holds when port_taken
    std::map<std::string, std::optional<std::string>> env;  // on top of the defaults
    bool port_taken;
    int status;
    // Exits 0 and 2: the first line starts with lines[0], the usage follows.
    // Exit 1: exactly as many log lines, each starting with these.
    std::vector<std::string> lines;
  } cases[] = {
      {"-h", {"-h"}, {}, false, 0, {"Usage of "}},
      {"--help", {"--help"}, {}, false, 0, {"Usage of "}},
      {"unknown flag", {"-nope"}, {}, false, 2, {"flag provided but not defined: -nope"}},
      {"flag without its value", {"-addr"}, {}, false, 2, {"flag needs an argument: -addr"}},
      {"bad boolean",
       {"-production=maybe"},
       {},
       false,
       2,
       {"invalid boolean value \"maybe\" for -production: parse error"}},
      {"empty session key",
       {"-addr", "127.0.0.1:{port}"},
       {{"SESSION_HASH_KEY", ""}},
       false,
       1,
       {"Hello, Sailor!", "SESSION_HASH_KEY"}},
      {"no session key",
       {"-addr", "127.0.0.1:{port}"},
       {{"SESSION_HASH_KEY", std::nullopt}},
       false,
       1,
       {"Hello, Sailor!", "SESSION_HASH_KEY"}},
      // Every malformed setting stops the start with one line that names it.
      {"statements neither named nor unnamed",
       {"-addr", "127.0.0.1:{port}"},
       {{"DATABASE_PREPARED", "no"}},
       false,
       1,
       {"Hello, Sailor!", "DATABASE_PREPARED: must be on or off, not \"no\""}},
      {"pricing table script that is no web address",
       {"-addr", "127.0.0.1:{port}"},
       {{"STRIPE_JS_URL", "javascript:alert(1)"}},
       false,
       1,
       {"Hello, Sailor!", "STRIPE_JS_URL: must be the script's http:// or https:// URL"}},
      {"hashing queue that is no number",
       {"-addr", "127.0.0.1:{port}"},
       {{"PASSWORD_HASH_QUEUE", "abc"}},
       false,
       1,
       {"Hello, Sailor!", "PASSWORD_HASH_QUEUE: must be a whole number from 0 to 256, not \"abc\""}},
      {"connection limit that is no number",
       {"-addr", "127.0.0.1:{port}"},
       {{"MAX_CONNECTIONS", "abc"}},
       false,
       1,
       {"Hello, Sailor!", "MAX_CONNECTIONS: must be a whole number from 1 to 1000000, not \"abc\""}},
      {"Stripe time limit out of range",
       {"-addr", "127.0.0.1:{port}"},
       {{"STRIPE_TIMEOUT", "0"}},
       false,
       1,
       {"Hello, Sailor!", "STRIPE_TIMEOUT: must be a whole number from 1 to 3600, not \"0\""}},
      {"mail time limit that is no number",
       {"-addr", "127.0.0.1:{port}"},
       {{"SMTP_TIMEOUT", "soon"}},
       false,
       1,
       {"Hello, Sailor!", "SMTP_TIMEOUT: must be a whole number from 1 to 3600, not \"soon\""}},
      {"breach range API that is no web address",
       {"-addr", "127.0.0.1:{port}"},
       {{"PASSWORD_BREACH_URL", "api.example/range/"}},
       false,
       1,
       {"Hello, Sailor!", "PASSWORD_BREACH_URL: must be off or the API's http:// or https:// URL"}},
      {"breach check failure that is neither open nor closed",
       {"-addr", "127.0.0.1:{port}"},
       {{"PASSWORD_BREACH_FAIL", "shut"}},
       false,
       1,
       {"Hello, Sailor!", "PASSWORD_BREACH_FAIL: must be open or closed, not \"shut\""}},
      {"proxy that is no address",
       {"-addr", "127.0.0.1:{port}"},
       {{"TRUSTED_PROXIES", "proxy.example"}},
       false,
       1,
       {"Hello, Sailor!", "TRUSTED_PROXIES: "}},
      {"two-factor key that is no key",
       {"-addr", "127.0.0.1:{port}"},
       {{"TWO_FACTOR_KEY", "zz"}},
       false,
       1,
       {"Hello, Sailor!", "TWO_FACTOR_KEY: "}},

      {"port taken",
       {"-addr", "127.0.0.1:{port}"},
       {},
       true,
       1,
       {"Hello, Sailor!", "listen tcp 127.0.0.1:{port}: bind: address already in use"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeldPort held;
    ASSERT_NE(held.port(), 0);
    // A port nobody holds unless the case asks for one that is taken.
    const int port = c.port_taken ? held.port() : harness::FreePort();
    std::vector<std::string> argv{harness::BuildDir() + "/server"};
    for (const auto& arg : c.args) argv.push_back(WithPort(arg, port));
    auto env = harness::DefaultSiteEnv();
    for (const auto& [k, v] : c.env) env[k] = v;
    harness::Process p(argv, env, "/tmp");
    EXPECT_EQ(p.Wait(), c.status);

    const auto lines = p.Lines();
    // Flags end the process with 0 (help) or 2 (a bad command line) and the
    // usage; a fatal error is logged and ends it with 1.
    const bool usage_follows = c.status != 1;
    if (usage_follows) {
      ASSERT_FALSE(lines.empty());
      EXPECT_TRUE(lines[0].starts_with(c.lines[0])) << lines[0];
      EXPECT_NE(p.Stderr().find(usage), std::string::npos) << p.Stderr();
      EXPECT_EQ(p.Stderr().find("Hello, Sailor!"), std::string::npos);
      continue;
    }
    ASSERT_EQ(lines.size(), c.lines.size()) << p.Stderr();
    for (size_t i = 0; i < lines.size(); ++i)
      EXPECT_TRUE(harness::LogMessage(lines[i]).starts_with(WithPort(c.lines[i], port))) << lines[i];
  }
}

// Starts the server with -addr and -prodaddr on fresh ports plus extra flags,
// again while another program takes a port first; check gets the server
// listening on the expected one (prod or dev) and both ports.
void WithListeningServer(const std::vector<std::string>& extra, bool production,
                         const std::function<void(harness::Process&, int dev, int prod)>& check) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    const int dev = harness::FreePort(), prod = harness::FreePort();
    std::vector<std::string> argv{harness::BuildDir() + "/server", "-addr",
                                  "127.0.0.1:" + std::to_string(dev), "-prodaddr",
                                  "127.0.0.1:" + std::to_string(prod)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    harness::Process p(argv, harness::DefaultSiteEnv(), "/tmp");
    if (p.WaitForPort(production ? prod : dev)) return check(p, dev, prod);
    if (!harness::PortWasTaken(p)) {
      ADD_FAILURE() << "the server did not start: " << p.Stderr();
      return;
    }
  }
  ADD_FAILURE() << "the ports were taken at every attempt";
}

// The settings the server reads are the ones its help lists, the ones the
// configuration page documents and the ones the deployment's example file
// names (set or commented out): one table, three views that agree.
TEST(StartUp, TheHelpTheDocsAndTheExampleNameTheSameSettings) {
  harness::Process p({harness::BuildDir() + "/server", "-h"}, harness::DefaultSiteEnv(), "/tmp");
  ASSERT_EQ(p.Wait(), 0);
  std::set<std::string> help, docs, example;
  const std::string usage = p.Stderr();
  const size_t environment = usage.find("Environment:\n");
  ASSERT_NE(environment, std::string::npos) << usage;
  std::istringstream lines(usage.substr(environment));
  const std::regex help_row(R"(^  ([A-Z][A-Z0-9_]+)( .*)?$)"), docs_row(R"(^#### `([A-Z][A-Z0-9_]+)`$)"),
      example_row(R"(^#?([A-Z][A-Z0-9_]+)=.*$)");
  std::smatch m;
  for (std::string line; std::getline(lines, line);)
    if (std::regex_match(line, m, help_row)) help.insert(m[1]);
  std::ifstream docs_file(harness::SourceDir() + "/docs/configuration.md");
  for (std::string line; std::getline(docs_file, line);)
    if (std::regex_match(line, m, docs_row)) docs.insert(m[1]);
  std::ifstream example_file(harness::SourceDir() + "/deploy/env.example");
  for (std::string line; std::getline(example_file, line);)
    if (std::regex_match(line, m, example_row)) example.insert(m[1]);
  EXPECT_GT(help.size(), 20u) << usage;
  EXPECT_EQ(docs, help) << "docs/configuration.md";
  EXPECT_EQ(example, help) << "deploy/env.example";
}

TEST(StartUp, ListenAddressChoice) {
  // -addr is ignored in production mode.
  WithListeningServer({"-production"}, true, [](harness::Process& p, int dev, int prod) {
    EXPECT_FALSE(p.ListensOn(dev));
    EXPECT_EQ(harness::Get(prod, "/nothing").status, 404);
  });
  // prodaddr without production changes nothing.
  WithListeningServer({}, false, [](harness::Process& p, int, int prod) { EXPECT_FALSE(p.ListensOn(prod)); });
}

// The default listen addresses. Another program may hold such a port on this
// machine: then the server's bind failure names the same address.
TEST(StartUp, DefaultAddresses) {
  const std::string server = harness::BuildDir() + "/server";
  for (auto [args, port] : {std::pair{std::vector<std::string>{}, 8080},
                            std::pair{std::vector<std::string>{"-production"}, 4000}}) {
    SCOPED_TRACE(port);
    std::vector<std::string> argv{server};
    argv.insert(argv.end(), args.begin(), args.end());
    harness::Process p(argv, harness::DefaultSiteEnv(), "/tmp");
    if (p.WaitForPort(port)) {
      EXPECT_EQ(harness::Get(port, "/nothing").status, 404);
      continue;
    }
    EXPECT_EQ(p.Wait(), 1) << p.Stderr();
    EXPECT_NE(
        p.Stderr().find("listen tcp 127.0.0.1:" + std::to_string(port) + ": bind: address already in use"),
        std::string::npos)
        << p.Stderr();
  }
}

TEST(Requests, LogLineAndSecurityHeadersOnEveryAnswer) {
  Site site;
  ASSERT_TRUE(site.started());
  struct Case {
    std::string target;
    int status;
    std::string location;
  } cases[] = {
      {"/nothing", 404, ""},          {"/static", 301, "/static/"},
      {"//account", 301, "/account"}, {"/a/../login?next=1", 301, "/login?next=1"},
      {"/login/", 404, ""},           {"/st%61tic/site.css", 404, ""},
  };
  for (const auto& c : cases) {
    auto r = harness::Get(site.port(), c.target);
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_EQ(r.Header("X-XSS-Protection"), "1; mode=block") << c.target;
    EXPECT_EQ(r.Header("X-Frame-Options"), "deny") << c.target;
    EXPECT_EQ(r.Header("Location"), c.location) << c.target;
    if (c.status == 404) {
      EXPECT_EQ(r.body, "404 page not found\n");
      EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(r.Header("X-Content-Type-Options"), "nosniff");
    }
    EXPECT_TRUE(site.process().WaitForLine(" GET " + c.target + "\n")) << c.target;
  }
  auto messages = site.Messages();
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[0], "Hello, Sailor!");
  // "<address:port> - <protocol> <method> <url>", with the URL as sent.
  EXPECT_TRUE(std::regex_match(messages[1], std::regex(R"(127\.0\.0\.1:\d+ - HTTP/1\.1 GET /nothing)")))
      << messages[1];
}

TEST(Requests, ServerRejectionsHaveNoLogLineAndNoSecurityHeaders) {
  Site site;
  ASSERT_TRUE(site.started());
  std::string many_fields;  // small, but more than a browser ever sends
  for (int i = 0; i < 300; ++i) many_fields += "X-" + std::to_string(i) + ": 1\r\n";
  struct Case {
    std::string raw;
    int status;
  } cases[] = {
      {"NONSENSE\r\n\r\n", 400},
      {"GET /a%zz HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: x\r\nBad Header\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(2 << 20, 'a') + "\r\n\r\n", 431},
      {"GET / HTTP/1.1\r\nHost: x\r\n" + many_fields + "\r\n", 431},
      {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\nContent-Length: 4\r\n\r\nGET /", 400},
      {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 501},
      {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1;" + std::string(5000, 'e') +
           "\r\nx\r\n0\r\n\r\n",
       400},
  };
  for (const auto& c : cases) {
    auto r = harness::Exchange(site.port(), c.raw);
    ASSERT_TRUE(r) << c.raw.substr(0, 40);
    EXPECT_EQ(r->status, c.status) << c.raw.substr(0, 40);
    EXPECT_FALSE(r->Has("X-Frame-Options"));
    EXPECT_FALSE(r->Has("X-XSS-Protection"));
  }
  // A protocol version other than 1.x is refused, as malformed or as unsupported.
  auto v2 = harness::Exchange(site.port(), "GET / HTTP/2.0\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(v2);
  EXPECT_TRUE(v2->status == 400 || v2->status == 505) << v2->status;
  // Still serving, and only the start-up line was logged.
  EXPECT_EQ(harness::Get(site.port(), "/x").status, 404);
  ASSERT_TRUE(site.process().WaitForLine("GET /x"));
  EXPECT_EQ(site.Messages().size(), 2u);
}

TEST(Requests, KeepAliveServesRequestsInTurn) {
  Site site;
  ASSERT_TRUE(site.started());
  harness::Connection c(site.port());
  ASSERT_TRUE(c.Send("GET /a HTTP/1.1\r\nHost: x\r\n\r\nGET /b HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(c.Read()->status, 404);
  EXPECT_EQ(c.Read()->status, 404);
  ASSERT_TRUE(c.Send("GET /c HTTP/1.0\r\n\r\n"));
  auto r = c.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Header("Connection"), "close");
  EXPECT_TRUE(c.ClosedByPeer());
}

// Lines written a turn of the loop at a time: every request's line, whole,
// in each connection's order, all of them there when a stop ends the process.
TEST(Requests, ConcurrentRequestsEachLogOneWholeLineInOrder) {
  Site site;
  ASSERT_TRUE(site.started());
  constexpr int kConnections = 16, kRequests = 60;
  std::vector<std::thread> clients;
  std::vector<int> answered(kConnections, 0);
  for (int c = 0; c < kConnections; ++c) {
    clients.emplace_back([&, c] {
      harness::Connection conn(site.port());
      std::string burst;  // sent at once, so that a turn serves several
      for (int i = 0; i < kRequests; ++i)
        burst += "GET /c" + std::to_string(c) + "/r" + std::to_string(i) + " HTTP/1.1\r\nHost: x\r\n\r\n";
      if (!conn.Send(burst)) return;
      for (int i = 0; i < kRequests; ++i)
        if (auto r = conn.Read(); r && r->status == 404) ++answered[c];
    });
  }
  for (auto& t : clients) t.join();
  site.process().Signal(SIGTERM);
  ASSERT_EQ(site.process().Wait(), 0);

  const std::regex line(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d 127\.0\.0\.1:\d+ - HTTP/1\.1 GET /c(\d+)/r(\d+))");
  std::vector<int> next(kConnections, 0);
  for (const std::string& text : site.process().Lines()) {
    std::smatch m;
    if (text.find(" GET /c") == std::string::npos) continue;
    ASSERT_TRUE(std::regex_match(text, m, line)) << text;
    const int c = std::stoi(m[1]);
    EXPECT_EQ(std::stoi(m[2]), next[c]) << text;
    next[c] = std::stoi(m[2]) + 1;
  }
  for (int c = 0; c < kConnections; ++c) {
    EXPECT_EQ(answered[c], kRequests) << c;
    EXPECT_EQ(next[c], kRequests) << c;
  }
}

}  // namespace
