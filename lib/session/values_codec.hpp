#pragma once
// The binary form of session values, as signed into the cookie:
//   u8 format (1), u32 count, then per entry:
//   u32 key length, key bytes, u8 type, payload
// Integers are big-endian two's complement (type 1: 32-bit, 2: 64-bit), 3 is a
// bool (one byte, 0 or 1), 4 a double (its IEEE-754 bits, big-endian), 5 a
// string (u32 length, bytes). Decoding trusts nothing: every length is checked
// against what remains, and trailing bytes or repeated keys are errors.
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "session/value.hpp"

namespace session {

std::string SerializeValues(const Values& values);

// Errors name the problem and its byte offset, e.g.
// "session values: truncated at byte 9".
err::Result<Values> DeserializeValues(std::string_view bytes);

}  // namespace session
