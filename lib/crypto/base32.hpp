#pragma once
// Base32 (RFC 4648, upper-case alphabet A-Z 2-7), the form authenticator
// apps take a shared secret in. Written without padding.
#include <optional>
#include <string>
#include <string_view>

namespace crypto {

std::string Base32Encode(std::string_view bytes);

// Upper or lower case; '=' padding, blanks and '-' are ignored (people copy
// secrets in groups). Nullopt for any other character or a length that no
// encoding has.
std::optional<std::string> Base32Decode(std::string_view text);

}  // namespace crypto
