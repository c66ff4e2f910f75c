/*
 * Diverts what a thread sends on one descriptor into a string and writes it out later. A Capture
 * fills the thread's record, send() offers its bytes to TakeCaptured, which keeps them if the
 * descriptor matches, and Flush writes them with sendto, which does not pass through this send()
 * again.
 */
#include "pg/send_batch.hpp"

#include <sys/socket.h>
#include <sys/types.h>

#include <cassert>
#include <cerrno>
#include <cstring>

namespace pg {

namespace {

// The capture under way on this thread, if any.
struct Capturing {
  SendBatch* batch = nullptr;
  int fd = -1;
};
thread_local Capturing capturing;

}  // namespace

SendBatch::Capture::Capture(SendBatch& batch, int fd) : from_(batch.Taken()) {
  assert(capturing.batch == nullptr);
  capturing = {&batch, fd};
}

SendBatch::Capture::~Capture() { capturing = {}; }

bool SendBatch::TakeCaptured(int fd, const void* data, std::size_t size) {
  SendBatch* batch = capturing.batch;
  if (batch == nullptr || fd != capturing.fd) return false;
  batch->held_.append(static_cast<const char*>(data), size);
  batch->taken_ += size;
  return true;
}

err::Result<bool> SendBatch::Flush(int fd) {
  while (!Empty()) {
    const ssize_t sent =
        ::sendto(fd, held_.data() + unsent_, held_.size() - unsent_, MSG_NOSIGNAL | MSG_DONTWAIT, nullptr, 0);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // The socket is full. The part already sent is cut off and the next Flush starts at offset
        // 0: of 10 bytes held with 4 sent, 6 stay, and later captures append behind them.
        held_.erase(0, unsent_);
        unsent_ = 0;
        return false;
      }
      const int error = errno;
      Drop();
      return err::Fail(err::Code::kUnavailable,
                       std::string("pg: could not send statement: ") + std::strerror(error));
    }
    unsent_ += static_cast<std::size_t>(sent);
    written_ += static_cast<std::uint64_t>(sent);
  }
  held_.clear();  // keeps its capacity for the next turn
  unsent_ = 0;
  return true;
}

void SendBatch::Drop() {
  held_.clear();
  unsent_ = 0;
  // Bytes dropped no longer count as taken, so Empty() holds again.
  taken_ = written_;
}

}  // namespace pg

// libpq's sends (pg/send_batch.hpp). Declared as <sys/socket.h> declares it.
extern "C" ssize_t send(int fd, const void* data, size_t size, int flags) {
  if (pg::SendBatch::TakeCaptured(fd, data, size)) return static_cast<ssize_t>(size);
  return ::sendto(fd, data, size, flags, nullptr, 0);
}
