/*
 * Builds the SELECT columns that read parts of an account as JSON, and turns those values back
 * into structs. PageReadColumns and ReadPageRows go through the same flags in the same order, so a
 * row must be read with the PageReads its columns were built from. Inside a column the values have
 * no names: the readers take them by position, so a json_build_array and its reader must change
 * together. The SQL relies on the surrounding statement for the accounts row a and, for sessions,
 * for $3.
 */
#include "store/page_reads.hpp"

#include <nlohmann/json.hpp>
#include <string_view>

#include "store/session_queries.hpp"

namespace store {
namespace {

using Json = nlohmann::json;

// An instant as whole seconds since the epoch, as the parts carry it.
std::string Epoch(std::string_view column) {
  // The cast alone would round: 10.7 seconds would become 11, an instant not reached yet, where
  // floor gives 10. A NULL column stays NULL, which MaybeInstant reads as nullopt.
  return "floor(extract(epoch FROM " + std::string(column) + "))::int8";
}

// The parts' columns. The live sessions, the current one ($3) first, then
// the most recently used; the current one's last use reads as now, since
// the gate is using it.
std::string SessionsColumn() {
  // The inner ORDER BY decides which sessions survive the LIMIT, so a live current one is never
  // cut off; the outer one sets the order inside the array. When $3 is NULL the comparison is NULL
  // too: IS TRUE makes that false, and the CASE falls through to last_used. json_agg over no rows
  // gives NULL, which coalesce turns into an empty array.
  return "(SELECT coalesce(json_agg(json_build_array(l.handle, l.began, l.used, l.address, l.browser, l.cur)"
         " ORDER BY l.cur DESC, l.last_used DESC), '[]') FROM (SELECT s.handle, " +
         Epoch("s.began") + " AS began, s.last_used, " +
         Epoch("CASE WHEN s.id_hash = decode($3, 'hex') THEN now() ELSE s.last_used END") +
         " AS used, s.address, s.browser, s.id_hash = decode($3, 'hex') IS TRUE AS cur"
         " FROM sessions s WHERE s.account_id = a.id AND " +
         LiveSession("s") + " ORDER BY cur DESC, s.last_used DESC LIMIT " + std::to_string(kListedSessions) +
         ") l)";
}

std::string SubscriptionsColumn() {
  // Status is passed on, not filtered by, so subscriptions in any state are listed.
  return "(SELECT coalesce(json_agg(json_build_array(u.id, u.stripe_subscription_id, u.stripe_checkout_id,"
         " u.status, " +
         Epoch("u.current_period_end") + ", u.cancel_at_period_end, " + Epoch("u.cancel_at") + ", " +
         Epoch("u.trial_end") +
         ", u.confirmation_url) ORDER BY u.id), '[]') FROM subscriptions u WHERE u.account_id = a.id)";
}

// NULL while the account never began setting two-factor sign-in up.
constexpr std::string_view kTwoFactorColumn =
    "(SELECT json_build_array(t.enabled, (SELECT count(*) FROM recovery_codes r WHERE r.account_id = a.id))"
    " FROM two_factor t WHERE t.account_id = a.id)";

std::string ActivityColumn() {
  // Both orderings break ties on id, so events of the same instant are cut off and listed in a
  // fixed order.
  return "(SELECT coalesce(json_agg(json_build_array(e.kind, " + Epoch("e.at") +
         ", e.address, e.browser, e.detail) ORDER BY e.at DESC, e.id DESC), '[]')"
         " FROM (SELECT kind, at, id, address, browser, detail FROM security_events"
         " WHERE account_id = a.id ORDER BY at DESC, id DESC LIMIT " +
         std::to_string(SecurityEvents::kListed) + ") e)";
}

// The newest change of address, while its link is still good; NULL for none.
std::string PendingEmailColumn() {
  // The newest change is picked first and its expiry tested after. If the newest has expired the
  // result is NULL, even when an older row has not; testing inside the subquery would let that
  // older address show.
  return "(SELECT json_build_array(p.address, " + Epoch("p.expires") +
         ") FROM (SELECT address, expires FROM email_verifications"
         " WHERE account_id = a.id AND kind = 'change' ORDER BY created DESC, token_hash DESC LIMIT 1) p"
         " WHERE p.expires > now())";
}

std::string PasskeysColumn() {
  return "(SELECT coalesce(json_agg(json_build_array(k.id, k.name, " + Epoch("k.created") + ", " +
         Epoch("k.last_used") +
         ") ORDER BY k.created, k.id), '[]') FROM passkeys k WHERE k.account_id = a.id)";
}

err::Error Unreadable(std::string_view part) {
  return err::Error(err::Code::kInternal, "pg: the page's " + std::string(part) + " do not read as such");
}

std::chrono::sys_seconds Instant(const Json& j) {
  return std::chrono::sys_seconds(std::chrono::seconds(j.get<std::int64_t>()));
}

std::optional<std::chrono::sys_seconds> MaybeInstant(const Json& j) {
  if (j.is_null()) return std::nullopt;
  return Instant(j);
}

std::vector<SessionRow> SessionList(const Json& list) {
  std::vector<SessionRow> out;
  for (const Json& s : list)
    out.push_back({.Handle = s.at(0).get<std::string>(),
                   .Began = Instant(s.at(1)),
                   .LastUsed = Instant(s.at(2)),
                   .Address = s.at(3).get<std::string>(),
                   .Browser = s.at(4).get<std::string>(),
                   .Current = s.at(5).get<bool>()});
  return out;
}

// The JSON carries no account id, so AccountID is filled in from the parameter.
std::vector<Subscription> SubscriptionList(const Json& list, std::int32_t account) {
  std::vector<Subscription> out;
  for (const Json& s : list)
    out.push_back({.ID = s.at(0).get<std::int32_t>(),
                   .AccountID = account,
                   .StripeSubscriptionID = s.at(1).get<std::string>(),
                   .StripeCheckoutID = s.at(2).get<std::string>(),
                   .Status = s.at(3).get<std::string>(),
                   .Period = {.CurrentPeriodEnd = MaybeInstant(s.at(4)),
                              .CancelAtPeriodEnd = s.at(5).get<bool>(),
                              .CancelAt = MaybeInstant(s.at(6)),
                              .TrialEnd = MaybeInstant(s.at(7))},
                   .ConfirmationURL = s.at(8).get<std::string>()});
  return out;
}

// Kinds this build does not know (written by a newer one) are left out.
std::vector<SecurityEvent> EventList(const Json& list) {
  std::vector<SecurityEvent> out;
  for (const Json& e : list) {
    const auto kind = KindFromName(e.at(0).get<std::string>());
    // The LIMIT has already been applied in SQL, so a skipped event makes the list shorter; no
    // older one takes its place.
    if (!kind) continue;
    out.push_back({.kind = *kind,
                   .at = Instant(e.at(1)),
                   .address = e.at(2).get<std::string>(),
                   .browser = e.at(3).get<std::string>(),
                   .detail = e.at(4).get<std::string>()});
  }
  return out;
}

std::vector<PasskeyListing> PasskeyList(const Json& list) {
  std::vector<PasskeyListing> out;
  for (const Json& p : list)
    out.push_back({.id = p.at(0).get<std::int64_t>(),
                   .name = p.at(1).get<std::string>(),
                   .created = Instant(p.at(2)),
                   .last_used = MaybeInstant(p.at(3))});
  return out;
}

}  // namespace

bool PageReads::Covers(const PageReads& other) const {
  // Each term fails only where other asks for a part that is not read here. Sessions and passkeys
  // together cover sessions alone, but not sessions and activity. A new flag needs its own term,
  // or a missing part would go unnoticed.
  return (sessions || !other.sessions) && (subscriptions || !other.subscriptions) &&
         (two_factor || !other.two_factor) && (activity || !other.activity) &&
         (pending_email || !other.pending_email) && (passkeys || !other.passkeys);
}

std::string PageReadColumns(const PageReads& reads) {
  // With no part asked for this stays empty, and the caller's column list is unchanged.
  std::string sql;
  if (reads.sessions) sql += ", " + SessionsColumn();
  if (reads.subscriptions) sql += ", " + SubscriptionsColumn();
  if (reads.two_factor) sql += ", " + std::string(kTwoFactorColumn);
  if (reads.activity) sql += ", " + ActivityColumn();
  if (reads.pending_email) sql += ", " + PendingEmailColumn();
  if (reads.passkeys) sql += ", " + PasskeysColumn();
  return sql;
}

err::Result<PageRows> ReadPageRows(const pg::Result& res, int row, int first, const PageReads& reads,
                                   std::int32_t account) {
  // The flags add up as 0 or 1, giving the number of columns to read. With first at 12 and three
  // parts, columns 12 to 14 are read, so the result must have at least 15. A flag left out of this
  // sum would let next go past the range checked here.
  const int parts = reads.sessions + reads.subscriptions + reads.two_factor + reads.activity +
                    reads.pending_email + reads.passkeys;
  if (first < 0 || row < 0 || row >= res.RowCount() || first + parts > res.ColumnCount())
    return err::Fail(Unreadable("columns"));
  PageRows rows;
  int column = first;
  // The next part's value; null for a NULL column.
  auto next = [&]() -> Json {
    // column moves on only here, so each part asked for must call next exactly once, even when its
    // value turns out to be null.
    const pg::Cell cell = res.At(row, column++);
    if (cell.null) return nullptr;
    // With exceptions turned off, text that is not JSON gives a discarded value. It is not null,
    // so the readers call at on it, which throws and ends in the catch below.
    return Json::parse(cell.text, nullptr, false);
  };
  try {
    if (reads.sessions) rows.sessions = SessionList(next());
    if (reads.subscriptions) rows.subscriptions = SubscriptionList(next(), account);
    if (reads.two_factor) {
      const Json t = next();
      // An account with no two_factor row keeps the defaults: not enabled, no codes left.
      if (!t.is_null())
        rows.two_factor = {.enabled = t.at(0).get<bool>(),
                           .recovery_codes_left = t.at(1).get<std::int64_t>()};
    }
    if (reads.activity) rows.activity = EventList(next());
    if (reads.pending_email) {
      const Json p = next();
      if (!p.is_null())
        rows.pending_email = PendingEmail{.address = p.at(0).get<std::string>(), .expires = Instant(p.at(1))};
    }
    if (reads.passkeys) rows.passkeys = PasskeyList(next());
  } catch (const Json::exception&) {
    // Parts already read are dropped with rows, so the caller gets either the whole or an error.
    return err::Fail(Unreadable("parts"));
  }
  return rows;
}

}  // namespace store
