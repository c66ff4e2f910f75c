#pragma once
// Character references in attribute values, decoded as a browser decodes
// them, so that the script, style or URL the engine follows inside an
// attribute is the one the browser runs.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "html/context.hpp"

namespace html {

// raw, a stretch of literal attribute value text, with its references
// decoded. goes_on says that the value continues after raw (an output or a
// tag follows), so that a reference could run on into what comes next.
//
// Numeric references of any length decode, with or without ';', with the
// standard's replacements (U+FFFD for 0, surrogates and values above
// U+10FFFF; windows-1252 for 0x80 to 0x9F). A name without ';' decodes only
// when it is one of the legacy names (amp, lt, gt, quot, nbsp, the Latin-1
// letters...) and '=' does not follow, as in attribute values; other names
// without ';' are literal text, exactly as browsers read them. Refused (an
// error at the '&'): a name with ';' that the engine does not know (the
// browser may read a quote or a backslash in it) and a reference that
// reaches the end of raw while the value goes on.
std::expected<std::string, ContextError> DecodeAttributeReferences(std::string_view raw, bool goes_on);

}  // namespace html
