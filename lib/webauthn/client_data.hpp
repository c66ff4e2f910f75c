#pragma once
// The client data the browser wrote and the authenticator signed a hash of
// (WebAuthn section 5.8.1): what ceremony it was, for which challenge, on
// which page.
#include <string_view>

#include "error/error.hpp"

namespace webauthn {

inline constexpr size_t kMaxClientDataJson = 8 * 1024;

inline constexpr std::string_view kTypeCreate = "webauthn.create";
inline constexpr std::string_view kTypeGet = "webauthn.get";

// Whether json (at most kMaxClientDataJson bytes, a JSON object) names the
// type, the challenge (raw bytes; the JSON holds them in unpadded base64url)
// and exactly the origin expected, and was not made inside another site's
// frame. Malformed data is an invalid argument; data for another ceremony,
// challenge or origin is permission denied.
err::Result<void> CheckClientData(std::string_view json, std::string_view type, std::string_view challenge,
                                  std::string_view origin);

}  // namespace webauthn
