#pragma once
// The bound on request bytes held across all connections: each connection
// counts what it holds, and when the sum passes the bound the largest
// unfinished heads are closed first (a head is the cheapest thing to send
// and the most a slow client can make the server keep).
#include <cstddef>

#include "http/serving/shared.hpp"

namespace http::serving {

// Counts now_held as what c holds; past the bound, asks for shedding.
void Hold(Connection& c, Shared& s, size_t now_held);

// Closes the thread's connections with the largest unfinished heads, one
// after another, then those with the largest bodies being read, until the
// sum is within the bound again.
void ShedHeads(IoThread& thread, Shared& s);

}  // namespace http::serving
