#pragma once
// The common answers: plain-text errors and redirects.
#include <string>
#include <string_view>

#include "http/request.hpp"
#include "http/response.hpp"
#include "text/escape.hpp"

namespace http {

// Plain-text answer: drops Content-Length, sets "text/plain; charset=utf-8"
// and "X-Content-Type-Options: nosniff", writes the status and text + "\n".
void PlainText(ResponseWriter& w, std::string_view text, int status);
// The same, for an error status.
inline void Error(ResponseWriter& w, std::string_view text, int status) { PlainText(w, text, status); }
// 404 "404 page not found".
void NotFound(ResponseWriter& w);

// Redirects to url. A relative url is resolved against the request's path;
// GET and HEAD also get an HTML content type, GET a one-link body.
void Redirect(ResponseWriter& w, const Request& r, std::string_view url, int status);

// Escapes &, <, >, " and ' for HTML text and attribute values.
using text::HtmlEscape;

}  // namespace http
