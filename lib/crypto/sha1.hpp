#pragma once
// SHA-1 digests, for protocols that name data by them (never for security of
// our own: SHA-1 is broken for collisions).
#include <string>
#include <string_view>

namespace crypto {

// The 20-byte digest of data.
std::string Sha1(std::string_view data);

}  // namespace crypto
