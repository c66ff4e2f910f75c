// Request targets, path cleaning and the route table. The input is a request
// target; it is parsed as the server parses it, then served by a route table
// shaped like the site's.
#include <utility>  // before Asio (Boost 1.74)

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "http/router.hpp"
#include "http/url.hpp"

namespace {

// Built on first use and kept for the life of the process, so the handler cached in the fuzz entry
// point can go on using the same table across inputs.
const http::Router& SiteLikeRouter() {
  static const http::Router router = [] {
    http::Router r;
    for (const char* pattern :
         {"/static/", "/favicon.ico", "/", "/login", "/logout", "/register", "/account", "/deleteaccount",
          "/subscribe", "/managebilling", "/webhook", "/a b/", "/%2F/"}) {
      // Each handler answers with its own pattern as the body, which lets the entry point compare
      // the body's size with the matched route's. The captured pointer is to a string literal, so
      // it stays valid after the loop.
      r.Handle(pattern, [pattern](http::ResponseWriter& w, http::Request&) -> boost::asio::awaitable<void> {
        w.Write(pattern);
        co_return;
      });
    }
    return r;
  }();
  return router;
}

// Compares each piece between slashes whole: "/a/.." splits into "", "a" and "..", and the last
// one matches, while "..a" would not.
bool HasDotSegment(std::string_view p) {
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view seg = p.substr(i, j - i);
    if (seg == "." || seg == "..") return true;
    // After the last segment j is p.size(), so i passes the end and the loop stops.
    i = j + 1;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  // Cleaning is lexical and settles at once.
  const std::string clean = http::CleanPath(input);
  FUZZ_CHECK(http::CleanPath(clean) == clean, "CleanPath is idempotent");
  const std::string canonical = http::CanonicalPath(input);
  FUZZ_CHECK(canonical.starts_with("/"), "canonical paths are rooted");
  FUZZ_CHECK(http::CanonicalPath(canonical) == canonical, "CanonicalPath is idempotent");
  FUZZ_CHECK(canonical.find("//") == std::string::npos, "no empty segments");
  FUZZ_CHECK(!HasDotSegment(canonical), "no dot segments");

  // Escaping is undone by decoding.
  auto round = http::PercentDecode(http::PathEscape(input));
  FUZZ_CHECK(round && *round == input, "PercentDecode undoes PathEscape");

  auto target = http::ParseTarget(input);
  if (!target) return 0;
  // A failed decode compares unequal to any string, so this also demands that raw_path decodes.
  FUZZ_CHECK(http::PercentDecode(target->raw_path) == target->path, "path is the decoded raw path");

  http::Request r;
  r.method = "GET";
  r.target = std::string(input);
  r.raw_path = target->raw_path;
  r.path = target->path;
  r.query = target->query;
  r.has_query = target->has_query;
  http::ResponseWriter w;
  static const http::AsyncHandler serve = SiteLikeRouter().Matching(SiteLikeRouter().Dispatching());
  // Declared after w and r, which the handler takes by reference, so the context is destroyed
  // before them.
  boost::asio::io_context context;
  boost::asio::co_spawn(context, serve(w, r), boost::asio::detached);
  // Runs the coroutine to its end, so the checks below see the finished response.
  context.run();
  // The table's handlers write a body without setting a status, so either counts as an answer.
  FUZZ_CHECK(w.status_written() || w.body_size() > 0, "every request is answered");
  const int status = w.status();
  FUZZ_CHECK(status == 200 || status == 301 || status == 400 || status == 404,
             "only the route table's answers");
  if (status == 301) {
    const std::string location = w.sent_header().Get("Location");
    FUZZ_CHECK(!location.empty(), "a redirect names its location");
  }
  if (status == 200) {
    FUZZ_CHECK(r.match.route && !r.match.redirect_slash, "a served path matches a route");
    // For "/login" the body must be 6 bytes long.
    FUZZ_CHECK(w.body_size() == r.match.route->pattern.size(), "the matched route served it");
  }
  return 0;
}
