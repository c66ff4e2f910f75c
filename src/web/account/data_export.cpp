// "Download your data" (/account/export): the player's data as a JSON
// attachment, at most store::DataExports::kPerHour times an hour.
#include <chrono>
#include <string>

#include "export/player_data.hpp"
#include "http/attachment.hpp"
#include "http/reply.hpp"
#include "web/account/account.hpp"
#include "web/limits/throttling.hpp"
#include "web/pages/database_unavailable.hpp"

namespace web {

// Take comes before Gather, so a request over the hourly limit is refused without reading the
// player's data. Its result has two layers: the outer one is a store failure, the inner one is
// empty when the download may go ahead and otherwise holds the time to wait.
store::Awaitable<void> accountexport(const AccountNeeds& needs, http::ResponseWriter& w, http::Request& r) {
  const std::int32_t id = co_await authenticated_user(needs.visitors, w, r);
  if (r.method != "GET") co_return http::Redirect(w, r, "/account", 303);
  auto refused = co_await needs.exports.Take(id);
  if (!refused) co_return AnswerDatabaseUnavailable(w);  // logged by the store
  if (*refused) {
    SetRetryAfter(w, **refused);
    co_return http::Error(w, "Too many downloads of your data. " + TryAgainIn(**refused), 429);
  }
  auto data = co_await player_data::Gather(needs.data, id);
  if (!data) co_return AnswerDatabaseUnavailable(w);
  const auto now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
  // The whole body is built before any header is written, so the failures above can still answer
  // with their own status.
  std::string body = player_data::ToJson(*data, now).dump(2) + "\n";
  // Noted only once the data was gathered, so a refused or failed download leaves no event.
  co_await NoteSecurityEvent(needs.security, r, id, store::SecurityEventKind::kDataExported);
  w.header().Set("Content-Type", "application/json");
  w.header().Set("Content-Disposition",
                 http::AttachmentDisposition("player-hub-data-" + data->account.Username + ".json"));
  w.WriteHeader(200);
  w.WriteString(std::move(body));
}

}  // namespace web
