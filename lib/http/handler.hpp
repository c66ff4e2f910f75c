#pragma once
// What serves a request: a function of the response to write and the request.
#include <functional>

#include "http/request.hpp"
#include "http/response.hpp"

namespace http {

using Handler = std::function<void(ResponseWriter&, Request&)>;

}  // namespace http
