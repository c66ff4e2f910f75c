#pragma once
// A small blocking HTTP(S) client over libcurl, safe to share between threads.
// Every call has a connect and a total time-out; TLS peer and host verification
// are always on for https; connections are reused through a pool of handles.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/error.hpp"

namespace httpclient {

using Header = std::pair<std::string, std::string>;

struct Request {
  std::string method = "GET";  // GET, POST, DELETE, PUT, ...
  std::string url;             // http:// or https:// only
  std::vector<Header> headers;
  std::string body;  // sent when not empty, or always for POST/PUT/PATCH
  // This call's own time limit, when shorter than the client's (zero: the
  // client's), for a caller that has already spent part of its budget.
  std::chrono::milliseconds timeout{0};
};

struct Response {
  long status = 0;
  std::vector<Header> headers;  // names lower-cased, in the order received
  std::string body;

  // The first header of that name (compared without regard to case), or "".
  std::string_view HeaderValue(std::string_view name) const;
};

struct Options {
  std::chrono::milliseconds connect_timeout{5000};
  std::chrono::milliseconds total_timeout{30000};
  std::size_t max_response_body = 4 << 20;
  std::size_t max_idle_handles = 8;  // pooled handles, each keeping its connections
};

class Client {
 public:
  explicit Client(Options options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Performs one request; any status code is a response, not a failure.
  // A failure's text is curl's message or the limit that was hit; its code
  // comes from curl's result code:
  //   kDeadlineExceeded  the call ran out of time (it may have reached the server)
  //   kUnavailable       DNS, connect, TLS handshake, send or receive failed,
  //                      or the server closed without answering
  //   kResourceExhausted the answer broke a limit (max_response_body, header count)
  //   kInvalidArgument   the request itself was refused before sending
  //                      (method, URL scheme, line breaks in a header)
  //   kInternal          anything else
  err::Result<Response> Do(const Request& request) const;

 private:
  struct Pool;
  Options options_;
  std::unique_ptr<Pool> pool_;
};

}  // namespace httpclient
