#pragma once
// Bytes from the operating system's cryptographic random source.
#include <cstddef>
#include <string>

#include "error/error.hpp"

namespace crypto {

err::Result<std::string> RandomBytes(size_t count);

}  // namespace crypto
