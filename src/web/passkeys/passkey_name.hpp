#pragma once
// The name a player gives a passkey ("Phone"), as it is stored and shown.
#include <optional>
#include <string>
#include <string_view>

namespace web {

inline constexpr size_t kMaxPasskeyName = 64;  // characters

// The name without blanks around it, when it is 1 to kMaxPasskeyName
// characters of valid UTF-8 without control characters; nullopt otherwise.
std::optional<std::string> PasskeyName(std::string_view typed);

inline constexpr std::string_view kBadPasskeyName =
    "Give the passkey a name of 1 to 64 characters, such as \"Phone\".";

}  // namespace web
