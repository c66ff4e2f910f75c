#pragma once
// Where the pool's one blocking call (a cancel request, which connects to
// the server) runs: on another thread, never the connection's own.
#include <functional>

namespace pg {

using RunBlocking = std::function<void(std::function<void()>)>;

}  // namespace pg
