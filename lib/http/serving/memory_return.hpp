#pragma once
// A burst of requests leaves the allocator holding memory that its freed
// blocks no longer use, spread among the threads' arenas, and it keeps that
// memory unless told otherwise. Once the requests have stopped for a whole
// period, the server hands the free pages back to the system, so that a
// server idle after a burst (or holding many idle connections after it)
// costs what it holds, not what it once held. While requests run, the
// allocator keeps what they free for the next ones.
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "http/serving/shared.hpp"

namespace http::serving {

inline constexpr std::chrono::seconds kMemoryReturnEvery{1};

// Looks every period on timer's context until it stops: when the threads
// began requests during an earlier period but none during the last one, the
// allocator's free memory goes back. also (may be empty) runs at every look.
// Sets the allocator's thresholds for the whole process.
void ReturnMemoryWhenQuiet(boost::asio::steady_timer& timer,
                           const std::vector<std::unique_ptr<IoThread>>& threads,
                           const std::function<void()>& also);

}  // namespace http::serving
