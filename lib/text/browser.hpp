#pragma once
// A short description of a browser from its User-Agent header, for players
// to recognise their own devices in lists and notices ("Firefox on Windows").
// Only what the header claims: it is never evidence of anything.
#include <string>
#include <string_view>

namespace text {

// "<browser> on <system>", either part "an unknown browser" / "an unknown
// system" when not recognised; only the first 512 bytes are looked at.
std::string DescribeBrowser(std::string_view user_agent);

}  // namespace text
