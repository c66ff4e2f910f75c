/*
 * Collects what the stores hold on one account and turns it into the export document. Gather does
 * the reading, one store after another, and gives up at the first error, so a caller gets a full
 * PlayerData or none. ToJson then only formats that value and touches no store.
 */
#include "export/player_data.hpp"

#include <ctime>

#include "notices/security_notice.hpp"

namespace player_data {
namespace {

using nlohmann::json;

json TimeOrNull(const std::optional<std::chrono::sys_seconds>& at) {
  // Both branches are wrapped in json because the conditional needs one common type. The key stays
  // in the document with null when there is no time.
  return at ? json(UtcTimestamp(*at)) : json(nullptr);
}

// Fields are listed by hand, so a new one in store::Account stays out of the export until it is
// added here.
json AccountJson(const store::Account& a) {
  return {{"id", a.ID},
          {"username", a.Username},
          {"firstname", a.Firstname},
          {"lastname", a.Lastname},
          {"email", a.Email},
          {"email_confirmed", a.EmailConfirmed},
          {"created", UtcTimestamp(a.Created)},
          {"color", a.Color},
          {"stripe_customer", a.StripeID}};
}

}  // namespace

std::string UtcTimestamp(std::chrono::sys_seconds at) {
  const std::time_t t = at.time_since_epoch().count();
  // gmtime_r breaks the time down in UTC, which makes the literal Z in the format true, and fills
  // this local tm instead of a shared one. 86461 gives "1970-01-02T00:01:01Z".
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char text[32];
  // A four-digit year takes 20 characters plus the terminator, well within 32; n leaves the
  // terminator out.
  const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return std::string(text, n);
}

// A coroutine keeps a reference parameter as a reference, so the sources must outlive the awaited
// call.
store::Awaitable<err::Result<PlayerData>> Gather(const Sources& sources, std::int32_t account) {
  PlayerData data;
  auto row = co_await sources.users.GetAccount(account);
  if (!row) co_return err::Fail(row.error());
  data.account = *std::move(row);
  auto two_factor = co_await sources.two_factor.Get(account);
  if (!two_factor) co_return err::Fail(two_factor.error());
  data.two_factor_on = two_factor->enabled;
  // With two-factor off the count is reported as 0, whatever the store returned.
  data.recovery_codes_left = two_factor->enabled ? two_factor->recovery_codes_left : 0;
  auto subscriptions = co_await sources.subscriptions.GetSubscriptionsFromAccount(account);
  if (!subscriptions) co_return err::Fail(subscriptions.error());
  data.subscriptions = *std::move(subscriptions);
  auto sessions = co_await sources.sessions.List(account);
  if (!sessions) co_return err::Fail(sessions.error());
  data.sessions = *std::move(sessions);
  auto passkeys = co_await sources.passkeys.List(account);
  if (!passkeys) co_return err::Fail(passkeys.error());
  data.passkeys = *std::move(passkeys);
  auto events = co_await sources.events.Newest(account, store::SecurityEvents::kExported);
  if (!events) co_return err::Fail(events.error());
  data.events = *std::move(events);
  co_return data;
}

json ToJson(const PlayerData& data, std::chrono::sys_seconds exported_at) {
  // Starts as an array so that an account with no subscriptions shows [] and not null; the lists
  // below do the same.
  json subscriptions = json::array();
  for (const store::Subscription& s : data.subscriptions)
    subscriptions.push_back({{"stripe_subscription", s.StripeSubscriptionID},
                             {"status", s.Status},
                             {"current_period_end", TimeOrNull(s.Period.CurrentPeriodEnd)},
                             {"cancel_at_period_end", s.Period.CancelAtPeriodEnd},
                             {"cancel_at", TimeOrNull(s.Period.CancelAt)},
                             {"trial_end", TimeOrNull(s.Period.TrialEnd)}});
  json sessions = json::array();
  for (const store::SessionRow& s : data.sessions)
    sessions.push_back({{"began", UtcTimestamp(s.Began)},
                        {"last_used", UtcTimestamp(s.LastUsed)},
                        {"address", s.Address},
                        {"browser", s.Browser}});
  json passkeys = json::array();
  for (const store::PasskeyListing& p : data.passkeys)
    passkeys.push_back(
        {{"name", p.name}, {"created", UtcTimestamp(p.created)}, {"last_used", TimeOrNull(p.last_used)}});
  json events = json::array();
  // Entries keep the order of data.events, and each carries both the kind's name and its title.
  for (const store::SecurityEvent& e : data.events)
    events.push_back({{"kind", store::KindName(e.kind)},
                      {"what", notices::EventTitle(e.kind)},
                      {"at", UtcTimestamp(e.at)},
                      {"address", e.address},
                      {"browser", e.browser},
                      {"detail", e.detail}});
  // The json type sorts its keys, so the document begins with "account" whatever order is written
  // here. The lists are moved in, as they are not needed afterwards.
  return {
      {"format", kFormat},
      {"exported_at", UtcTimestamp(exported_at)},
      {"account", AccountJson(data.account)},
      {"two_factor", {{"enabled", data.two_factor_on}, {"recovery_codes_left", data.recovery_codes_left}}},
      {"subscriptions", std::move(subscriptions)},
      {"sessions", std::move(sessions)},
      {"passkeys", std::move(passkeys)},
      {"security_events", std::move(events)}};
}

}  // namespace player_data
