#pragma once
// How much of a response body the server reads into memory before sending.
// Small file pieces leave with the head in one write; the rest goes from the
// file with sendfile, so what a response holds stays bounded however many
// pieces it has (a multi-range answer may have a thousand).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "http/response.hpp"

namespace http {

// File bytes one response reads into memory at most.
inline constexpr uint64_t kMaxLoadedFileBytes = 256 * 1024;

// How many leading pieces go in the first write: in-memory pieces always,
// file pieces while their lengths together stay within max_loaded bytes.
size_t PiecesToLoad(const std::vector<ResponseWriter::Piece>& pieces, uint64_t max_loaded);

}  // namespace http
