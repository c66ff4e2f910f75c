/*
 * Trims spaces and tabs from a typed name, then decodes it to refuse invalid or control characters
 * and to count its length in characters, not bytes.
 */
#include "web/passkeys/passkey_name.hpp"

#include "text/utf8.hpp"

namespace web {

std::optional<std::string> PasskeyName(std::string_view typed) {
  const size_t first = typed.find_first_not_of(" \t");
  if (first == std::string_view::npos) return std::nullopt;
  // For "Phone" with a space on each side, first is 1 and the last is 5, so 5 characters are kept.
  typed = typed.substr(first, typed.find_last_not_of(" \t") - first + 1);
  size_t characters = 0;
  for (size_t i = 0; i < typed.size(); ++characters) {
    const text::utf8::Rune rune = text::utf8::Decode(typed, i);
    // Control characters would break the notice's lines and the page's.
    if (!rune.valid || rune.code < 0x20 || (rune.code >= 0x7f && rune.code < 0xa0)) return std::nullopt;
    i += rune.size;
  }
  if (characters > kMaxPasskeyName) return std::nullopt;
  return std::string(typed);
}

}  // namespace web
