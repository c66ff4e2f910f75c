#pragma once
// Base64 in the variants the system uses:
//  - URL-safe alphabet with "=" padding (cookie values), lenient about the
//    unused low bits of the last character;
//  - URL-safe alphabet without padding (tokens in links, which "=" would
//    need escaping in, and WebAuthn's JSON), equally lenient;
//  - standard alphabet without padding (password hashes), strict: "=" and any
//    byte outside the alphabet are rejected, and so are non-zero unused bits.
// Decoding errors name the offset of the first bad byte:
// "illegal base64 data at input byte 7".
#include <string>
#include <string_view>

#include "error/error.hpp"

namespace crypto {

std::string EncodeBase64Url(std::string_view bytes);
err::Result<std::string> DecodeBase64Url(std::string_view text);

std::string EncodeBase64UrlNoPad(std::string_view bytes);
err::Result<std::string> DecodeBase64UrlNoPad(std::string_view text);

std::string EncodeBase64StdNoPad(std::string_view bytes);
err::Result<std::string> DecodeBase64StdNoPadStrict(std::string_view text);

}  // namespace crypto
