#pragma once
// Form values of a request: URL-encoded bodies, the query string and
// multipart bodies. Parsed once per request.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/request.hpp"

namespace http {

using FormValues = std::vector<std::pair<std::string, std::string>>;

// Decodes "a=1&b=x+y"; pairs with a broken escape or a ';' are skipped.
FormValues ParseQuery(std::string_view query);

// The pairs of a multipart/form-data body (file parts are left out).
FormValues ParseMultipart(std::string_view body, std::string_view boundary);

// The first value of a field among, in this order, the URL-encoded body, the
// query string and a multipart body; "" when absent. A body that cannot be
// read as a form contributes nothing.
std::string FormValue(Request& r, std::string_view name);

}  // namespace http
