#pragma once
// A deliberately plain HTTP/1.1 client for tests: raw bytes out, one parsed
// response back, so tests can send malformed requests too.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace harness {

struct Response {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The first value of a header (case-insensitive), or "" when absent.
  std::string Header(const std::string& name) const;
  bool Has(const std::string& name) const;
  std::vector<std::string> All(const std::string& name) const;
};

class Connection {
 public:
  // To the loopback port, from the loopback address from ("": the kernel's choice).
  explicit Connection(int port, const std::string& from = "");
  ~Connection();
  Connection(const Connection&) = delete;
  bool connected() const { return fd_ >= 0; }
  bool Send(const std::string& bytes);
  // Reads one response; no_body for answers to HEAD. nullopt when the
  // connection closed (or timed out) before a whole response arrived. The
  // time-out is generous: password hashing on a busy machine is slow.
  std::optional<Response> Read(bool no_body = false, int timeout_ms = 60000);
  // True when the server has closed its side (reads see end of stream).
  bool ClosedByPeer(int timeout_ms = 2000);

 private:
  int fd_ = -1;
  std::string buffer_;
};

// One request on a fresh connection.
std::optional<Response> Exchange(int port, const std::string& raw, bool no_body = false);
// GET path with extra header lines ("Cookie: a=b").
Response Get(int port, const std::string& path, const std::vector<std::string>& headers = {});
Response Request(int port, const std::string& method, const std::string& path,
                 const std::vector<std::string>& headers = {}, const std::string& body = "");
// A form POST (application/x-www-form-urlencoded) with fields already encoded.
Response PostForm(int port, const std::string& path, const std::string& form,
                  const std::vector<std::string>& headers = {});
// A whole form POST request (Connection: close) as raw bytes, with extra header lines.
std::string RawFormPost(const std::string& path, const std::string& form,
                        const std::vector<std::string>& headers = {});
// Sends every request on a connection of its own before reading any answer,
// so that the server has them all at once. One answer per request, in order
// (status 0 where none came).
std::vector<Response> AllAtOnce(int port, const std::vector<std::string>& requests);
// Percent-encodes a form value.
std::string FormEscape(const std::string& s);

}  // namespace harness
