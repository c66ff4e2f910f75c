#pragma once
// Hexadecimal decoding, digits in either case.
#include <string>
#include <string_view>

#include "error/error.hpp"

namespace crypto {

inline const err::Error ErrOddLengthHex{err::Code::kInvalidArgument, "odd length hex string"};

// Errors: ErrOddLengthHex, or "invalid hex byte at input byte N".
err::Result<std::string> DecodeHex(std::string_view text);

std::string EncodeHex(std::string_view bytes);

}  // namespace crypto
