#pragma once
// HMAC-SHA256 and constant-time comparison of secrets.
#include <initializer_list>
#include <string>
#include <string_view>

namespace crypto {

inline constexpr size_t kSha256Size = 32;

// The 32-byte tag of data under key (any key length, empty included).
std::string HmacSha256(std::string_view key, std::string_view data);
// The tag of the pieces one after another, without joining them first.
std::string HmacSha256(std::string_view key, std::initializer_list<std::string_view> pieces);

// Equal length and equal bytes. The lengths are compared first (a length is
// not secret); equal lengths are compared over every byte, whatever differs.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

}  // namespace crypto
