#pragma once
// Which site passkeys are bound to: SITE_URL's host as the relying party id,
// and its scheme, host and port as the one origin a ceremony may come from.
#include <optional>
#include <string_view>

#include "webauthn/ceremony.hpp"

namespace web {

// The relying party of a site URL (http:// or https://, as the SITE_URL
// setting checks it), the origin written as a browser writes it (lower case,
// no default port); nullopt when the host is an IP address, which browsers
// refuse as a relying party id, or the URL has no host.
std::optional<webauthn::RelyingParty> RelyingPartyOf(std::string_view site_url);

}  // namespace web
