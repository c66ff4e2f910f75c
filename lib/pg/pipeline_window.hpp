#pragma once
// How recently a connection's oldest unanswered statement must have been
// sent, and its server have answered, for another statement to go beside it,
// unless told otherwise: past it, the oldest may be waiting (on a lock, say),
// and a statement sent behind it would wait as long.
#include <chrono>

namespace pg {

inline constexpr std::chrono::milliseconds kPipelineWindow{5};

}  // namespace pg
