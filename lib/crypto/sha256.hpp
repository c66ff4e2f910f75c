#pragma once
// SHA-256 digests.
#include <string>
#include <string_view>

namespace crypto {

// The 32-byte digest of data.
std::string Sha256(std::string_view data);

}  // namespace crypto
