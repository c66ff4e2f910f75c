/*
 * Turns a failed Take into a finished 429 reply, so a caller that receives nullopt must return
 * without writing to the response again.
 */
#include "web/limits/hashing_share.hpp"

#include <string>

#include "http/reply.hpp"

namespace web {

std::optional<crypto::ClientShares::Share> TakeHashingShare(const Throttling& throttling,
                                                            http::ResponseWriter& w,
                                                            std::string_view client) {
  auto share = throttling.hashing_shares.Take(client);
  if (share) return std::move(*share);
  NoteRefusal(throttling, ThrottleRule::kHashingShare,
              "address " + std::string(client) + " has " + std::to_string(crypto::kDefaultSharePerClient) +
                  " running or queued");
  // Set before http::Error writes the reply, so that the header goes out with it.
  SetRetryAfter(w, std::chrono::seconds(1));
  http::Error(w, "Too many password checks at once from your address. Please try again in a second.", 429);
  return std::nullopt;
}

}  // namespace web
