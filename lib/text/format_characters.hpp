#pragma once
// Unicode's format characters (general category Cf): invisible, yet they
// change how text is shown or compared, so that two names that look the same
// ("ada" and "a<U+200B>da") are different names.
#include <string_view>

namespace text {

// Whether c is of category Cf (Unicode 15).
bool IsFormatCharacter(char32_t c);

// Whether the UTF-8 text holds one; invalid bytes are none.
bool HasFormatCharacter(std::string_view text);

}  // namespace text
