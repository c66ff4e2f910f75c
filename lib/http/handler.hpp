#pragma once
#include <functional>

#include "http/request.hpp"
#include "http/response.hpp"

namespace http {

using Handler = std::function<void(ResponseWriter&, Request&)>;
// A wrapper takes the next handler and returns one that runs before it.
using Middleware = std::function<Handler(Handler)>;

}  // namespace http
