/*
 * Prints a report on one account. ShowAccount first gathers the stored data, the lock and the
 * count of sign-in failures, and returns the first error it meets; only then does it write, so a
 * failed lookup leaves no half-finished report on the stream. Single values go through Field to
 * line up in a column, while passkeys, sessions, subscriptions and events each get a count
 * followed by one line per entry.
 */
#include "account_show.hpp"

#include <chrono>
#include <string>

#include "notices/security_notice.hpp"

namespace siteadmin {
namespace {

using player_data::UtcTimestamp;

// Pads the name to 18 characters so that values line up: "locked" has 6 and gets 12 spaces. A name
// of 18 or more still gets one space, and the test keeps the unsigned subtraction from wrapping
// round.
void Field(std::ostream& out, std::string_view name, std::string_view value) {
  out << "  " << name << std::string(name.size() < 18 ? 18 - name.size() : 1, ' ') << value << "\n";
}

std::string WhenOrNever(const std::optional<std::chrono::sys_seconds>& at, std::string_view never) {
  return at ? UtcTimestamp(*at) : std::string(never);
}

// The parts are independent, so one subscription can show both "cancels then" and a separate
// cancellation date. Only the period's end has a text for a missing date; the other parts are left
// out.
std::string PeriodOf(const store::Subscription& s) {
  std::string text = "period ends " + WhenOrNever(s.Period.CurrentPeriodEnd, "(unknown)");
  if (s.Period.CancelAtPeriodEnd) text += ", cancels then";
  if (s.Period.CancelAt) text += ", cancels " + UtcTimestamp(*s.Period.CancelAt);
  if (s.Period.TrialEnd) text += ", trial ends " + UtcTimestamp(*s.Period.TrialEnd);
  return text;
}

}  // namespace

store::Awaitable<err::Result<void>> ShowAccount(const Tools& tools, const store::Account& account,
                                                std::ostream& out) {
  auto data = co_await player_data::Gather(tools.data, account.ID);
  if (!data) co_return err::Fail(data.error());
  auto lock = co_await tools.locks.LockOf(account.ID);
  if (!lock) co_return err::Fail(lock.error());
  auto failures = co_await tools.throttle.LoginFailuresOf(account.Username);
  if (!failures) co_return err::Fail(failures.error());
  // From here on the report uses the freshly gathered row rather than the caller's copy, so it
  // agrees with the lists printed below.
  const store::Account& a = data->account;

  out << "account " << a.ID << "\n";
  Field(out, "user name", Shown(a.Username));
  Field(out, "first name", Shown(a.Firstname));
  Field(out, "last name", Shown(a.Lastname));
  Field(out, "e-mail", Shown(a.Email) + (a.EmailConfirmed ? " (confirmed)" : " (not confirmed)"));
  Field(out, "created", UtcTimestamp(a.Created));
  Field(out, "stripe customer", a.StripeID.empty() ? "(none)" : Shown(a.StripeID));
  // The lookup's own failure was dealt with above; an empty value inside the result means that the
  // account is not locked.
  Field(out, "locked",
        *lock ? "since " + UtcTimestamp((*lock)->at) + " by " + Shown((*lock)->by) + ": " +
                    Shown((*lock)->reason)
              : "no");
  Field(out, "two-factor",
        data->two_factor_on ? "on, " + std::to_string(data->recovery_codes_left) + " recovery codes left"
                            : "off");
  Field(out, "sign-in failures",
        std::to_string(*failures) + " counted now (the last " +
            std::to_string(
                std::chrono::duration_cast<std::chrono::minutes>(store::kNameWindow.length).count()) +
            " minutes)");

  out << "passkeys: " << data->passkeys.size() << "\n";
  for (const store::PasskeyListing& p : data->passkeys)
    out << "  " << Shown(p.name) << ", added " << UtcTimestamp(p.created) << ", last used "
        << WhenOrNever(p.last_used, "never") << "\n";
  out << "sessions: " << data->sessions.size() << "\n";
  for (const store::SessionRow& s : data->sessions)
    out << "  " << Shown(s.Browser) << " from " << Shown(s.Address) << ", signed in " << UtcTimestamp(s.Began)
        << ", last used " << UtcTimestamp(s.LastUsed) << "\n";
  out << "subscriptions: " << data->subscriptions.size() << "\n";
  for (const store::Subscription& s : data->subscriptions)
    out << "  " << Shown(s.StripeSubscriptionID) << " " << s.Status << ", " << PeriodOf(s) << "\n";
  // The heading gives the full count even when fewer are printed: with a limit of 20, 35 events
  // would read "security events: 35, the newest 20:". Taking entries from the front relies on the
  // list being sorted newest first.
  const size_t listed = std::min<size_t>(data->events.size(), store::SecurityEvents::kListed);
  out << "security events: " << data->events.size();
  if (listed < data->events.size()) out << ", the newest " << listed << ":";
  out << "\n";
  for (size_t i = 0; i < listed; ++i) {
    const store::SecurityEvent& e = data->events[i];
    out << "  " << UtcTimestamp(e.at) << "  " << notices::EventTitle(e.kind) << "  " << Shown(e.address)
        << "  " << Shown(e.browser) << (e.detail.empty() ? "" : "  (" + Shown(e.detail) + ")") << "\n";
  }
  co_return err::Ok();
}

}  // namespace siteadmin
