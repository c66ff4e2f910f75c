#pragma once
// Each client address's fair share of password hashing: at most a few
// derivations running or queued at once. Beyond it the request is answered
// at once, before it takes a place in the hashing queue, so a flood from one
// address leaves the queue to everyone else.
#include <optional>
#include <string_view>

#include "crypto/client_shares.hpp"
#include "http/response.hpp"
#include "web/limits/throttling.hpp"

namespace web {

// The client's place, to hold until its derivation is done; nullopt after
// answering 429 with Retry-After: 1 and a one-line plain-text body.
std::optional<crypto::ClientShares::Share> TakeHashingShare(const Throttling& throttling,
                                                            http::ResponseWriter& w, std::string_view client);

}  // namespace web
