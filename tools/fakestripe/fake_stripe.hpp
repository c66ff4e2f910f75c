#pragma once
// An in-memory imitation of the parts of Stripe's API that the site uses,
// served over plain HTTP on loopback for tests and local runs.
#include <expected>
#include <memory>
#include <string>
#include <thread>

namespace fakestripe {

struct Options {
  std::string host = "127.0.0.1";  // an IP address literal
  unsigned short port = 0;         // 0 picks a free port
  std::string key;                 // the secret key to demand; empty accepts any "Bearer sk_..."
  // The site's webhook ("http://host:port/webhook") and its signing secret,
  // for the events the portal's actions cause; empty delivers none.
  std::string webhook_url;
  std::string webhook_secret;
  // Where a paid checkout sends the browser (the site's account page); empty
  // shows a page saying the payment was taken.
  std::string success_url;
};

class Server {
 public:
  explicit Server(Options options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds, listens and starts serving on a thread of its own. Gives the bound port.
  std::expected<unsigned short, std::string> Start();
  // Stops serving; open connections are closed.
  void Stop();
  // "host:port" once started.
  std::string Address() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace fakestripe
