/*
 * Builds a response as a status and an ordered list of body pieces: inline bytes, file ranges or
 * shared ranges. Each write sets status 200 unless one was set before, even when it adds no bytes,
 * and body_size_ stays the sum of the pieces' lengths.
 */
#include "http/response.hpp"

namespace http {

void ResponseWriter::WriteHeader(int status) {
  if (status_ != 0) return;
  status_ = status;
}

void ResponseWriter::Write(std::string_view bytes) {
  WriteHeader(200);
  if (bytes.empty()) return;
  // Only an inline last piece can grow; after a file or shared range a new piece keeps the order.
  if (!body_.empty() && !body_.back().fd && !body_.back().shared) {
    body_.back().bytes.append(bytes);
  } else {
    body_.push_back(Piece{std::string(bytes), nullptr, 0, 0});
  }
  body_size_ += bytes.size();
}

void ResponseWriter::WriteString(std::string bytes) {
  if (!body_.empty() && !body_.back().fd && !body_.back().shared)
    return Write(bytes);  // joins the bytes before it
  WriteHeader(200);
  if (bytes.empty()) return;
  // Counted before the move, after which the size of bytes can't be relied on.
  body_size_ += bytes.size();
  body_.push_back(Piece{std::move(bytes), nullptr, 0, 0});
}

void ResponseWriter::WriteFile(std::shared_ptr<const int> fd, uint64_t offset, uint64_t length) {
  WriteHeader(200);
  if (length == 0) return;
  body_.push_back(Piece{{}, std::move(fd), offset, length});
  body_size_ += length;
}

void ResponseWriter::WriteShared(std::shared_ptr<const std::string> bytes, uint64_t offset, uint64_t length) {
  WriteHeader(200);
  if (length == 0) return;
  body_.push_back(Piece{{}, nullptr, offset, length, std::move(bytes)});
  body_size_ += length;
}

std::string_view ResponseWriter::body_prefix() const {
  if (body_.empty() || body_.front().fd) return {};
  return body_.front().InMemory();
}

}  // namespace http
