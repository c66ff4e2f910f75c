#pragma once
// The wrappers every request passes before the route table.
#include "http/handler.hpp"

// Writes one log line per request: remote address, protocol, method, URL.
http::Handler log_request(http::Handler next);
// Sets X-XSS-Protection and X-Frame-Options on every response.
http::Handler secure_headers(http::Handler next);
