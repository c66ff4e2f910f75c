#pragma once
// Bytes from the operating system's cryptographic random source.
#include <cstddef>
#include <expected>
#include <string>

#include "error/error.hpp"

namespace crypto {

std::expected<std::string, err::Error> RandomBytes(size_t count);

}  // namespace crypto
