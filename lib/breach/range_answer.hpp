#pragma once
// The answer of a password range API (k-anonymity: the client sends the
// first 5 hex digits of a password's SHA-1 and gets back every listed hash
// that starts with them): lines "SUFFIX:COUNT", the other 35 hex digits, a
// colon and how often the password was seen. Padding lines, which hide how
// many real entries a range holds, have a count of 0.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "error/error.hpp"

namespace breach {

// Far above a real padded range (about 1,000 lines of some 40 bytes): an
// answer beyond it is not one.
inline constexpr std::size_t kMaxAnswerBytes = 1 << 20;

// How often the suffix (35 hex digits, either case) is listed in the answer:
// 0 when it is absent or only padding. Lines end in LF or CRLF, in either
// case of hex; blank lines are skipped. An answer that is not a range (a
// line of anything else, no entry at all, a count beyond 64 bits) is
// kInternal; one over kMaxAnswerBytes is kResourceExhausted: either way the
// check could not be made.
err::Result<std::uint64_t> TimesListed(std::string_view answer, std::string_view suffix);

}  // namespace breach
