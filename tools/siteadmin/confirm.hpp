#pragma once
// The operator's consent before a change: --yes, or "y" typed at a
// terminal. Without a terminal (a script, a pipe) and without --yes nothing
// changes: a script must say so.
#include <string_view>

namespace siteadmin {

enum class Consent { kGiven, kRefused, kNoTerminal };

// Asks the question on standard error and reads the answer from standard
// input, unless yes.
Consent AskConsent(bool yes, std::string_view question);

}  // namespace siteadmin
