// The process frame over real HTTP: flags, start-up, log lines, security
// headers, the route table's redirects and the server's own rejections.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "harness/site.hpp"

namespace {

using harness::Site;

TEST(StartUp, HelpAndBadFlags) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string first_line;
  } cases[] = {
      {{"-h"}, 0, "Usage of "},
      {{"--help"}, 0, "Usage of "},
      {{"-nope"}, 2, "flag provided but not defined: -nope"},
      {{"-addr"}, 2, "flag needs an argument: -addr"},
      {{"-production=maybe"}, 2, "invalid boolean value \"maybe\" for -production: parse error"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{harness::BuildDir() + "/server"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    harness::Process p(argv, harness::DefaultSiteEnv(), "/tmp");
    EXPECT_EQ(p.Wait(), c.status);
    auto lines = p.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind(c.first_line, 0), 0u) << lines[0];
    EXPECT_NE(p.Stderr().find("  -addr string\n    \tHTTP network addr (default \"127.0.0.1:8080\")\n"),
              std::string::npos);
    EXPECT_EQ(p.Stderr().find("Hello, Sailor!"), std::string::npos);
  }
}

TEST(StartUp, BindFailureIsFatal) {
  int port = harness::FreePort();
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 1), 0);

  harness::Process p({harness::BuildDir() + "/server", "-addr", "127.0.0.1:" + std::to_string(port)},
                     harness::DefaultSiteEnv(), "/tmp");
  EXPECT_EQ(p.Wait(), 1);
  auto lines = p.Lines();
  ASSERT_EQ(lines.size(), 2u) << p.Stderr();
  EXPECT_EQ(harness::LogMessage(lines[0]), "Hello, Sailor!");
  EXPECT_EQ(harness::LogMessage(lines[1]),
            "listen tcp 127.0.0.1:" + std::to_string(port) + ": bind: address already in use");
  ::close(fd);
}

bool Listening(int port) {
  harness::Connection c(port);
  return c.connected();
}

TEST(StartUp, ListenAddressChoice) {
  int dev = harness::FreePort(), prod = harness::FreePort();
  const std::string server = harness::BuildDir() + "/server";
  {
    // -addr is ignored in production mode.
    harness::Process p({server, "-addr", "127.0.0.1:" + std::to_string(dev), "-prodaddr",
                        "127.0.0.1:" + std::to_string(prod), "-production"},
                       harness::DefaultSiteEnv(), "/tmp");
    ASSERT_TRUE(p.WaitForPort(prod));
    EXPECT_FALSE(Listening(dev));
    EXPECT_EQ(harness::Get(prod, "/nothing").status, 404);
  }
  {
    // prodaddr without production changes nothing.
    harness::Process p({server, "-addr", "127.0.0.1:" + std::to_string(dev), "-prodaddr",
                        "127.0.0.1:" + std::to_string(prod)},
                       harness::DefaultSiteEnv(), "/tmp");
    ASSERT_TRUE(p.WaitForPort(dev));
    EXPECT_FALSE(Listening(prod));
  }
}

TEST(StartUp, DefaultAddresses) {
  const std::string server = harness::BuildDir() + "/server";
  for (auto [args, port] : {std::pair{std::vector<std::string>{}, 8080},
                            std::pair{std::vector<std::string>{"-production"}, 4000}}) {
    if (Listening(port)) GTEST_SKIP() << "port " << port << " is taken on this machine";
    std::vector<std::string> argv{server};
    argv.insert(argv.end(), args.begin(), args.end());
    harness::Process p(argv, harness::DefaultSiteEnv(), "/tmp");
    ASSERT_TRUE(p.WaitForPort(port)) << port;
    EXPECT_EQ(harness::Get(port, "/nothing").status, 404);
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
  struct Case {
    std::string raw;
    int status;
  } cases[] = {
      {"NONSENSE\r\n\r\n", 400},
      {"GET /a%zz HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: x\r\nBad Header\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(2 << 20, 'a') + "\r\n\r\n", 431},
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

}  // namespace
