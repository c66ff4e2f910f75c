#pragma once
// Serving files from disk: content type from the extension or the first
// bytes, Last-Modified, conditional and range requests, directory listings,
// and the usual redirects. Every method gets the same answer; HEAD no body.
#include <string>

#include "http/handler.hpp"

namespace http {

// A handler serving the tree below root; the request path (made absolute and
// cleaned) names the file, so no request can leave root.
AsyncHandler FileServer(std::string root);

// Removes prefix from the decoded and the raw path before calling next; a
// request whose raw path lacks the prefix (it only matched after decoding)
// gets 404.
AsyncHandler StripPrefix(std::string prefix, AsyncHandler next);

// Serves one named file (no directory redirects based on the request path).
void ServeFile(ResponseWriter& w, const Request& r, const std::string& file);

}  // namespace http
