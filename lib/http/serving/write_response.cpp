/*
 * Turns a handler's response, or a bare status, into HTTP/1.1 bytes on a socket. ResponseHead
 * builds the head, and WriteResponse sends it in one gathered write with the leading body pieces
 * it chose to load. The remaining pieces follow in order, memory by async_write and file ranges by
 * SendFileRange. A false result may come after part of the response has left, so the connection
 * cannot carry another answer.
 */
#include "http/serving/write_response.hpp"

#include <sys/sendfile.h>
#include <unistd.h>

#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <ctime>
#include <vector>

#include "http/date.hpp"
#include "http/sniff.hpp"
#include "http/status.hpp"
#include "http/write_plan.hpp"
#include "log/log.hpp"

namespace http::serving {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;
using boost::system::error_code;

// A header value must not end the header line early.
void AppendSafeValue(std::string& head, std::string_view v) {
  // Only the new value is scanned, so the line ends already in the head survive; "a\r\nb" becomes
  // "a", two spaces, "b".
  const size_t at = head.size();
  head.append(v);
  for (size_t i = at; i < head.size(); ++i)
    if (head[i] == '\r' || head[i] == '\n' || head[i] == '\0') head[i] = ' ';
}

// Refuses controls, space, DEL, bytes beyond ASCII and the colon, which would end the name early.
bool ValidName(std::string_view n) {
  if (n.empty()) return false;
  for (unsigned char c : n)
    if (c <= 0x20 || c >= 0x7f || c == ':') return false;
  return true;
}

// The Date header's value for now; each thread formats it once a second.
std::string_view DateNow() {
  // No current time equals -1, so a thread's first call formats. The returned view lasts until
  // this thread formats again, so callers copy it at once.
  thread_local std::time_t formatted_at = -1;
  thread_local std::string formatted;
  const std::time_t now = std::time(nullptr);
  if (now != formatted_at) {
    formatted = FormatHttpDate(now);
    formatted_at = now;
  }
  return formatted;
}

void AppendField(std::string& head, std::string_view name, std::string_view value) {
  head.append(name).append(": ");
  AppendSafeValue(head, value);
  head.append("\r\n");
}

std::string ResponseHead(const ResponseWriter& w, const Request& r, bool keep_alive, bool http10) {
  const int status = w.status();
  const Headers& h = w.sent_header();
  // 1xx, 204 and 304 answers end at the blank line; body bytes after it would be read as the next
  // response.
  const bool body_allowed = !(status >= 100 && status < 200) && status != 204 && status != 304;
  const std::string_view text = StatusText(status);
  std::string head;
  head.reserve(512);
  head.append("HTTP/1.1 ").append(std::to_string(status)).append(" ");
  if (text.empty())
    head.append("status code ").append(std::to_string(status));
  else
    head.append(text);
  head.append("\r\n");
  bool has_date = false, has_type = false, has_length = false;
  for (const auto& [k, v] : h.fields()) {
    // The handler's Connection field is dropped because the server states its own choice below.
    if (!ValidName(k) || EqualsIgnoreCase(k, "Connection")) continue;
    const bool length = EqualsIgnoreCase(k, "Content-Length");
    has_length = has_length || length;
    has_date = has_date || EqualsIgnoreCase(k, "Date");
    has_type = has_type || EqualsIgnoreCase(k, "Content-Type");
    // A 304 may keep its length, which describes the body a 200 would have had; 1xx and 204 may
    // not.
    if (!body_allowed && length && status != 304) continue;
    AppendField(head, k, v);
  }
  if (!has_date) AppendField(head, "Date", DateNow());
  if (body_allowed) {
    if (!has_type && w.body_size() > 0) AppendField(head, "Content-Type", DetectContentType(w.body_prefix()));
    // An empty body on HEAD may only mean the handler wrote none, so no length of 0 is claimed for
    // it.
    if (!has_length && !(r.method == "HEAD" && w.body_size() == 0))
      AppendField(head, "Content-Length", std::to_string(w.body_size()));
  }
  // HTTP/1.1 connections persist unless told otherwise, so keeping one open needs a field only for
  // a 1.0 client.
  if (!keep_alive)
    head.append("Connection: close\r\n");
  else if (http10)
    head.append("Connection: keep-alive\r\n");
  head.append("\r\n");
  return head;
}

awaitable<bool> SendFileRange(tcp::socket& sock, int fd, uint64_t offset, uint64_t length) {
  error_code ec;
  // Without this a full socket buffer could block sendfile, and with it every connection on this
  // thread.
  sock.native_non_blocking(true, ec);
  off_t off = static_cast<off_t>(offset);
  uint64_t left = length;
  while (left > 0) {
    // sendfile advances off itself. One call asks for at most 1 GiB, so a 3 GiB range takes at
    // least three.
    ssize_t n = ::sendfile(sock.native_handle(), fd, &off, std::min<uint64_t>(left, 1 << 30));
    // A partial send just loops, a full socket waits until writable, and EINTR retries; anything
    // else fails, including 0, which means the file ended with bytes still owed.
    if (n > 0) {
      left -= static_cast<uint64_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      co_await sock.async_wait(tcp::socket::wait_write, asio::redirect_error(use_awaitable, ec));
      if (ec) co_return false;
    } else if (!(n < 0 && errno == EINTR)) {
      co_return false;  // the file shrank or failed: the promised length cannot be kept
    }
  }
  co_return true;
}

}  // namespace

awaitable<void> WriteBare(tcp::socket& sock, int status) {
  const std::string status_line = std::to_string(status) + " " + std::string(StatusText(status));
  // The length is that of the status text: "400 Bad Request" gives 15.
  const std::string msg = "HTTP/1.1 " + status_line +
                          "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n"
                          "Content-Length: " +
                          std::to_string(status_line.size()) + "\r\n\r\n" + status_line;
  error_code ec;
  // The error is dropped, as the connection closes after this answer either way.
  co_await asio::async_write(sock, asio::buffer(msg), asio::redirect_error(use_awaitable, ec));
}

awaitable<bool> WriteResponse(tcp::socket& sock, const ResponseWriter& w, const Request& r, bool keep_alive,
                              bool http10) {
  std::string head = ResponseHead(w, r, keep_alive, http10);
  const int status = w.status();
  const bool send_body =
      r.method != "HEAD" && !(status >= 100 && status < 200) && status != 204 && status != 304;
  const auto& pieces = w.body();
  // Small file ranges are read now so that they leave with the head in one
  // write; the rest goes from the page cache with sendfile.
  const size_t load = send_body ? PiecesToLoad(pieces, kMaxLoadedFileBytes) : 0;
  // Sized once and never grown, because gather points into these strings until the write
  // completes.
  std::vector<std::string> loaded(load);
  std::vector<asio::const_buffer> gather{asio::buffer(head)};
  error_code ec;
  size_t i = 0;
  for (; i < load; ++i) {
    const auto& p = pieces[i];
    if (!p.fd) {
      const std::string_view bytes = p.InMemory();
      gather.push_back(asio::buffer(bytes.data(), bytes.size()));
      continue;
    }
    loaded[i].resize(p.length);
    // pread leaves the descriptor's own offset alone, so others sharing the file are not
    // disturbed.
    ssize_t n = ::pread(*p.fd, loaded[i].data(), p.length, static_cast<off_t>(p.offset));
    // A short read gives up before anything is sent, since the head already states the full
    // length.
    if (n != static_cast<ssize_t>(p.length)) co_return false;
    gather.push_back(asio::buffer(loaded[i]));
  }
  // What this request (or another on this thread) logged beyond its own
  // line is written before its answer leaves.
  logging::FlushBeforeAnswer();
  co_await asio::async_write(sock, gather, asio::redirect_error(use_awaitable, ec));
  if (ec) co_return false;
  // i carries on from the loaded pieces, so none is sent twice; without a body the loop is
  // skipped.
  for (; send_body && i < pieces.size(); ++i) {
    const auto& p = pieces[i];
    if (p.fd) {
      if (!co_await SendFileRange(sock, *p.fd, p.offset, p.length)) co_return false;
    } else {
      const std::string_view bytes = p.InMemory();
      co_await asio::async_write(sock, asio::buffer(bytes.data(), bytes.size()),
                                 asio::redirect_error(use_awaitable, ec));
      if (ec) co_return false;
    }
  }
  co_return true;
}

}  // namespace http::serving
