/*
 * Sends one event as an HTTP POST over a connection of its own and turns the outcome into a line
 * of text. The URL is split first, then the coroutine resolves, connects, writes and reads in
 * turn, stopping at the first step that fails. Network errors land in one error code instead of
 * being thrown, so the caller gets a description either way.
 */
#include "delivery.hpp"

#include <chrono>
#include <string_view>

#include <boost/asio.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace fakestripe {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

struct HttpUrl {
  std::string host;  // without brackets
  std::string port;
  std::string host_header;
  std::string target;
};

// "http://host[:port][/path]"; false for anything else.
bool ParseHttpUrl(std::string_view url, HttpUrl& out) {
  constexpr std::string_view kScheme = "http://";
  if (!url.starts_with(kScheme)) return false;
  url.remove_prefix(kScheme.size());
  const auto slash = url.find('/');
  const std::string_view authority = url.substr(0, slash);
  // Without a slash the authority is the whole rest, and the target becomes "/" because a request
  // line cannot have an empty path.
  out.target = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
  out.host_header = std::string(authority);
  std::string_view host = authority, port = "80";
  // An IPv6 address contains colons itself, so the port is looked for only after the closing
  // bracket.
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(1, close - 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return false;
      port = authority.substr(close + 2);
    }
  } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  out.host = std::string(host);
  out.port = std::string(port);
  return !out.host.empty() && !out.port.empty();
}

}  // namespace

// The delivery is held by reference and read again after suspensions, so the caller must keep it
// alive until this finishes.
asio::awaitable<std::string> Deliver(const Delivery& delivery) {
  HttpUrl url;
  if (!ParseHttpUrl(delivery.url, url)) co_return "not an http:// URL";
  const auto executor = co_await asio::this_coro::executor;
  boost::system::error_code ec;

  asio::ip::tcp::resolver resolver(executor);
  const auto endpoints =
      co_await resolver.async_resolve(url.host, url.port, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return "cannot resolve " + url.host + ": " + ec.message();

  beast::tcp_stream stream(executor);
  // Set once and never renewed, this deadline covers connecting, sending and reading together; it
  // starts after the name is resolved.
  stream.expires_after(std::chrono::seconds(10));
  co_await stream.async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return "cannot connect: " + ec.message();

  http::request<http::string_body> request{http::verb::post, url.target, 11};
  request.set(http::field::host, url.host_header);
  request.set(http::field::user_agent, "Stripe/1.0 (+https://stripe.com/docs/webhooks)");
  request.set(http::field::content_type, "application/json; charset=utf-8");
  request.set("Stripe-Signature", delivery.signature);
  request.keep_alive(false);
  request.body() = delivery.body;
  // Computes Content-Length from the body, so it must come after the body is set.
  request.prepare_payload();
  co_await http::async_write(stream, request, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return "cannot send: " + ec.message();

  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  co_await http::async_read(stream, buffer, response, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return "no answer: " + ec.message();
  // The answer is already in hand, so an error here is ignored. Any status counts as an answer, a
  // 500 included.
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  co_return "answered " + std::to_string(response.result_int());
}

}  // namespace fakestripe
