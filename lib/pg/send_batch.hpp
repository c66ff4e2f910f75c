#pragma once
// What libpq writes on a connection's socket, gathered so that the
// statements of one turn of the event loop leave in one send.
//
// libpq 15 sends as soon as a statement's sync is queued (PQpipelineSync
// flushes; only libpq 17 has a sync that does not), one system call per
// statement. So this library defines send(), which libpq calls through the
// dynamic linker: while a Capture lives, what libpq sends on its socket from
// the Capture's thread is appended to the batch, and send() reports it all
// sent; every other send() goes straight to the kernel as sendto(), which is
// what the C library's send() does. libpq then never holds output of its own,
// and Flush() writes the batch when the turn of the loop ends.
//
// Captures are set around calls into libpq and never across a suspension, so
// the one per thread (the only state of the kind) names the connection whose
// call is running.
#include <cstddef>
#include <cstdint>
#include <string>

#include "error/error.hpp"

namespace pg {

class SendBatch {
 public:
  SendBatch() = default;
  SendBatch(const SendBatch&) = delete;
  SendBatch& operator=(const SendBatch&) = delete;

  // While it lives, what this thread sends on fd lands in the batch.
  class [[nodiscard]] Capture {
   public:
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
    // Taken() when the capture began.
    std::uint64_t from() const { return from_; }

   private:
    friend class SendBatch;
    Capture(SendBatch& batch, int fd);
    const std::uint64_t from_;
  };
  Capture Capturing(int fd) { return Capture(*this, fd); }

  // Bytes taken since the batch was made, and of them written to the socket
  // (a command whose first byte lies at or past Written() never left).
  std::uint64_t Taken() const { return taken_; }
  std::uint64_t Written() const { return written_; }
  bool Empty() const { return taken_ == written_; }

  // Writes what the batch holds on fd in one send: true when all of it went,
  // false when the socket took only part (call again once it is writable).
  // Fails when the socket cannot be written; what it held is then dropped.
  err::Result<bool> Flush(int fd);
  // Forgets what is held (the connection is not used again).
  void Drop();

  // Called by the send() this library defines, for a capture of fd: takes
  // the bytes, or says false when no capture of fd is under way.
  static bool TakeCaptured(int fd, const void* data, std::size_t size);

 private:
  std::string held_;  // taken and not yet written, from unsent_ on
  std::size_t unsent_ = 0;
  std::uint64_t taken_ = 0;
  std::uint64_t written_ = 0;
};

}  // namespace pg
