#pragma once
// The tokens of links mailed to a player (password resets, address
// confirmations): 32 bytes from the cryptographic random source in unpadded
// base64url (43 characters). The database keeps only the SHA-256 of the
// text, so its rows cannot be used to follow any link.
#include <string>
#include <string_view>

#include "error/error.hpp"

namespace store {

// A new token; a failure of the random source is logged and returned.
err::Result<std::string> NewLinkToken();
// Whether token has the shape of one NewLinkToken made; others match no row.
bool IsLinkToken(std::string_view token);
// The SHA-256 of the token in hexadecimal, as statements decode it.
std::string LinkTokenHash(std::string_view token);

}  // namespace store
