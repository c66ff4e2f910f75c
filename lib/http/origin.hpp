#pragma once
// Comparing a browser's Origin header with the Host a request was sent to:
// the check behind refusing form posts that another site's page made.
#include <string_view>

namespace http {

// True when origin (as a browser sends it: "https://example.com:8443") names
// the host and port of host (a Host header: "example.com:8443", "[::1]:8080").
// Host names compare without regard to case. A missing port, on either side,
// is the default of the origin's scheme: 80 for http, 443 for https. "null",
// another scheme, a path, user information or a malformed port match nothing.
bool OriginMatchesHost(std::string_view origin, std::string_view host);

}  // namespace http
