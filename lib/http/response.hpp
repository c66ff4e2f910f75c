#pragma once
// The response a handler writes. Nothing goes on the wire until the handler
// returns; the status is "written" once, and header changes made after that
// have no effect on what is sent.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/headers.hpp"

namespace http {

class ResponseWriter {
 public:
  // Headers still to be sent; editing them after WriteHeader changes nothing
  // (they are then a copy of those sent, made at the first such call).
  Headers& header() {
    if (status_ != 0 && !after_freeze_) after_freeze_ = header_;
    return status_ != 0 ? *after_freeze_ : header_;
  }

  // Writes the status (once; later calls are ignored) and freezes the headers.
  void WriteHeader(int status);
  // Appends to the body, writing status 200 first when no status was written.
  void Write(std::string_view bytes);
  // The same, taking the string's bytes without copying them unless they join bytes before them.
  void WriteString(std::string bytes);
  // Appends part of an open file to the body, sent straight from disk.
  void WriteFile(std::shared_ptr<const int> fd, uint64_t offset, uint64_t length);
  // Appends part of bytes that others hold too (a file cache), sent from
  // there without a copy.
  void WriteShared(std::shared_ptr<const std::string> bytes, uint64_t offset, uint64_t length);

  bool status_written() const { return status_ != 0; }
  int status() const { return status_ == 0 ? 200 : status_; }
  // The headers that will be sent (as they were when the status was written).
  const Headers& sent_header() const { return header_; }

  struct Piece {
    std::string bytes;              // inline bytes, or
    std::shared_ptr<const int> fd;  // a file range when fd is set, or
    uint64_t offset = 0;
    uint64_t length = 0;
    std::shared_ptr<const std::string> shared{};  // a range of shared bytes when set
    // The piece's bytes when they are in memory (inline or shared).
    std::string_view InMemory() const {
      return shared ? std::string_view(*shared).substr(offset, length) : std::string_view(bytes);
    }
  };
  const std::vector<Piece>& body() const { return body_; }
  uint64_t body_size() const { return body_size_; }
  // The first bytes of the body held in memory (for content sniffing).
  std::string_view body_prefix() const;

 private:
  Headers header_;  // frozen once the status is written
  std::optional<Headers> after_freeze_;
  int status_ = 0;
  std::vector<Piece> body_;
  uint64_t body_size_ = 0;
};

}  // namespace http
