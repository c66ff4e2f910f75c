#pragma once
// The route handlers. Each takes the process-wide application objects and the
// request's response and request.
#include "app.hpp"
#include "http/handler.hpp"

void favicon(const App& app, http::ResponseWriter& w, http::Request& r);
void home(const App& app, http::ResponseWriter& w, http::Request& r);
