/*
 * Speaks HTTP/1.1 over loopback sockets, with the caller in control of the exact bytes. A
 * Connection owns one socket and a buffer: Send writes raw bytes, and Read takes one parsed
 * response off the front of the buffer, leaving later bytes for the next Read. Request builds the
 * text and Exchange carries it on a fresh Connection; Get and PostForm go through Request. A
 * Connection that failed to open holds fd_ -1, so check connected() before using it.
 */
#include "harness/client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>

namespace harness {
namespace {

bool IEquals(const std::string& a, const std::string& b) {
  // The sizes come first because this form of std::equal takes its length from a alone and would
  // read past a shorter b. The casts keep bytes above 127 from reaching tolower as negative
  // values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::string Response::Header(const std::string& name) const {
  for (auto& [k, v] : headers)
    if (IEquals(k, name)) return v;
  return "";
}

// Tells an absent header from an empty one, for both of which Header returns "".
bool Response::Has(const std::string& name) const {
  for (auto& [k, v] : headers)
    if (IEquals(k, name)) return true;
  return false;
}

std::vector<std::string> Response::All(const std::string& name) const {
  std::vector<std::string> out;
  for (auto& [k, v] : headers)
    if (IEquals(k, name)) out.push_back(v);
  return out;
}

Connection::Connection(int port, const std::string& from) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in source{};
  source.sin_family = AF_INET;
  // Binding fixes only the source address: the port stays 0, so the kernel picks one.
  if (!from.empty() && (::inet_pton(AF_INET, from.c_str(), &source.sin_addr) != 1 ||
                        ::bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0)) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

Connection::~Connection() {
  if (fd_ >= 0) ::close(fd_);
}

bool Connection::Send(const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    // send may take only part of the bytes, so the loop goes on from off. MSG_NOSIGNAL turns a
    // write to a closed peer into an error return instead of a SIGPIPE that would end the test
    // process.
    ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

std::optional<Response> Connection::Read(bool no_body, int timeout_ms) {
  // One deadline covers header and body together, so a server that trickles bytes cannot stretch
  // the wait.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  bool eof = false;
  auto fill = [&]() -> bool {
    if (eof) return false;
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count());
    if (left <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, left) <= 0) return false;
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      eof = true;
      return false;
    }
    buffer_.append(buf, static_cast<size_t>(n));
    return true;
  };
  size_t end;
  while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
    if (!fill()) return std::nullopt;
  Response r;
  std::string head = buffer_.substr(0, end);
  buffer_.erase(0, end + 4);
  size_t line_end = head.find("\r\n");
  std::string status_line = head.substr(0, line_end);
  // "HTTP/1.1 200" is exactly 12 characters, with the status at offset 9.
  if (status_line.size() < 12) return std::nullopt;
  r.status = std::stoi(status_line.substr(9, 3));
  // A head of just the status line has no CRLF left in it; pos then starts at the end and the loop
  // is skipped.
  size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    size_t e = head.find("\r\n", pos);
    if (e == std::string::npos) e = head.size();
    std::string line = head.substr(pos, e - pos);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string v = line.substr(colon + 1);
      while (!v.empty() && v.front() == ' ') v.erase(v.begin());
      r.headers.emplace_back(line.substr(0, colon), v);
    }
    pos = e + 2;
  }
  // An answer to HEAD may state the Content-Length of a body it does not send, so the length must
  // not be looked at first. A 1xx answer is returned on its own; the final response takes another
  // Read.
  if (no_body || r.status == 304 || r.status == 204 || r.status / 100 == 1) return r;
  if (r.Has("Content-Length")) {
    size_t len = std::stoul(r.Header("Content-Length"));
    while (buffer_.size() < len)
      if (!fill()) return std::nullopt;
    r.body = buffer_.substr(0, len);
    buffer_.erase(0, len);
  } else {
    // Without a length the end of the stream marks the end of the body, so a connection kept open
    // holds Read here until the deadline.
    while (fill()) {
    }
    r.body = std::move(buffer_);
    buffer_.clear();
  }
  return r;
}

bool Connection::ClosedByPeer(int timeout_ms) {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) <= 0) return false;
  char c;
  // Peeking leaves the byte for a later Read. Unread data gives 1, so this is true only at the end
  // of the stream.
  return ::recv(fd_, &c, 1, MSG_PEEK) == 0;
}

std::optional<Response> Exchange(int port, const std::string& raw, bool no_body) {
  Connection c(port);
  if (!c.connected() || !c.Send(raw)) return std::nullopt;
  return c.Read(no_body);
}

Response Request(int port, const std::string& method, const std::string& path,
                 const std::vector<std::string>& headers, const std::string& body) {
  std::string raw = method + " " + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n";
  for (const auto& h : headers) raw += h + "\r\n";
  // A POST or PUT states its length even when that is 0.
  if (!body.empty() || method == "POST" || method == "PUT")
    raw += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  raw += "\r\n" + body;
  auto r = Exchange(port, raw, method == "HEAD");
  return r ? *r : Response{};
}

Response Get(int port, const std::string& path, const std::vector<std::string>& headers) {
  return Request(port, "GET", path, headers);
}

Response PostForm(int port, const std::string& path, const std::string& form,
                  const std::vector<std::string>& headers) {
  auto h = headers;
  h.push_back("Content-Type: application/x-www-form-urlencoded");
  return Request(port, "POST", path, h, form);
}

std::string RawFormPost(const std::string& path, const std::string& form,
                        const std::vector<std::string>& headers) {
  std::string raw = "POST " + path +
                    " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n"
                    "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                    std::to_string(form.size()) + "\r\n";
  for (const auto& h : headers) raw += h + "\r\n";
  return raw + "\r\n" + form;
}

std::vector<Response> AllAtOnce(int port, const std::vector<std::string>& requests) {
  std::vector<std::unique_ptr<Connection>> connections;
  for (const auto& raw : requests) {
    connections.push_back(std::make_unique<Connection>(port));
    EXPECT_TRUE(connections.back()->connected() && connections.back()->Send(raw));
  }
  std::vector<Response> answers;
  // Reading in turn keeps the order of requests; an answer that comes early waits in its own
  // socket.
  for (auto& c : connections) answers.push_back(c->Read().value_or(Response{}));
  return answers;
}

std::string FormEscape(const std::string& s) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that the shift and mask give two valid digits: byte 0xC3 becomes "%C3", and "&"
  // (0x26) becomes "%26".
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace harness
