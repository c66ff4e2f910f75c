/*
 * Carries out one operator command on one account. RunAction picks the handler; those that lock,
 * unlock, end sessions, turn two-factor off or export do their work, print the outcome and then
 * call Record, which stores the event and sends its notice. Delete reverses that order, since the
 * account must still exist when its event is stored. The first failing step ends a handler with
 * its error, and earlier steps are not undone.
 */
#include "actions.hpp"

#include <chrono>
#include <iostream>

#include "account_show.hpp"
#include "pg/errors.hpp"
#include "text/escape.hpp"

namespace siteadmin {
namespace {

using store::SecurityEventKind;

// Where an operator's event comes from, as the activity list shows it.
const store::EventOrigin kFromSupport{.address = "support", .browser = "siteadmin"};

// Records the event under the operator's name and mails its notice.
store::Awaitable<err::Result<void>> Record(const Tools& tools, std::int32_t account, SecurityEventKind kind,
                                           std::string detail = "") {
  // With operator "kim" and detail "chargeback" this gives "by kim: chargeback"; without a detail
  // it is just "by kim".
  const std::string by = "by " + tools.operator_name + (detail.empty() ? "" : ": " + detail);
  auto recorded =
      co_await notices::RecordAndNotify(tools.mail, tools.data.events, account, kind, kFromSupport, by);
  if (!recorded) co_return err::Fail(recorded.error());
  co_return err::Ok();
}

// The outcome is printed before the event is recorded, so if recording fails the operator sees
// both that the lock took hold and the error.
store::Awaitable<err::Result<void>> Lock(const Tools& tools, const Command& command,
                                         const store::Account& account, std::ostream& out) {
  auto locked = co_await tools.locks.Lock(account.ID, command.reason, tools.operator_name);
  if (!locked) co_return err::Fail(locked.error());
  out << "locked " << Named(account) << " and ended its sessions\n";
  auto recorded = co_await Record(tools, account.ID, SecurityEventKind::kAccountLocked, command.reason);
  co_return recorded;
}

store::Awaitable<err::Result<void>> Unlock(const Tools& tools, const store::Account& account,
                                           std::ostream& out) {
  auto unlocked = co_await tools.locks.Unlock(account.ID);
  if (!unlocked) co_return err::Fail(unlocked.error());
  // False means there was no lock to remove. Returning here keeps an event and a notice from being
  // sent for a change that did not happen.
  if (!*unlocked) {
    out << Named(account) << " was not locked: nothing to do\n";
    co_return err::Ok();
  }
  out << "unlocked " << Named(account) << "\n";
  auto recorded = co_await Record(tools, account.ID, SecurityEventKind::kAccountUnlocked);
  co_return recorded;
}

store::Awaitable<err::Result<void>> EndSessions(const Tools& tools, const store::Account& account,
                                                std::ostream& out) {
  auto ended = co_await tools.data.users.EndSessions(account.ID);
  if (!ended) co_return err::Fail(ended.error());
  out << "ended every session of " << Named(account) << "\n";
  auto recorded = co_await Record(tools, account.ID, SecurityEventKind::kSignedOutBySupport);
  co_return recorded;
}

store::Awaitable<err::Result<void>> TwoFactorOff(const Tools& tools, const store::Account& account,
                                                 std::ostream& out) {
  // Read before Disable, because the report below needs the state as it was: whether two-factor
  // was on and how many recovery codes were left.
  auto state = co_await tools.data.two_factor.Get(account.ID);
  if (!state) co_return err::Fail(state.error());
  // Off already leaves nothing but a set-up that was never confirmed: gone too.
  auto off = co_await tools.data.two_factor.Disable(account.ID);
  if (!off) co_return err::Fail(off.error());
  if (!state->enabled) {
    out << "two-factor sign-in was already off for " << Named(account) << ": nothing to do\n";
    co_return err::Ok();
  }
  out << "turned two-factor sign-in off for " << Named(account) << " and removed its "
      << state->recovery_codes_left << " recovery codes\n";
  auto recorded = co_await Record(tools, account.ID, SecurityEventKind::kTwoFactorOffBySupport);
  co_return recorded;
}

store::Awaitable<err::Result<void>> Delete(const Tools& tools, const store::Account& account,
                                           std::ostream& out) {
  // The event is stored first, for its notice to go to the account's
  // address; the notice is queued only once the account is gone.
  const std::string by = "by " + tools.operator_name;
  // Tells the event store whether a notice is to follow, which depends on mail being configured.
  const bool mail_on = tools.mail.settings.has_value();
  auto recorded = co_await tools.data.events.Record(account.ID, SecurityEventKind::kAccountDeletedBySupport,
                                                    kFromSupport, by, mail_on);
  if (!recorded) co_return err::Fail(recorded.error());
  // The site's own deletion, which passes over its failures (logged): the
  // account's row tells whether it went.
  auto deleted = co_await tools.billing.DeleteAccount(account.ID);
  if (!deleted) co_return err::Fail(deleted.error());
  // The usual reading is reversed: finding the account means the deletion failed, and only
  // ErrNoRows confirms it. Any other error leaves the outcome unknown and is returned.
  auto still = co_await tools.data.users.GetAccount(account.ID);
  if (still) co_return err::Fail(err::Code::kInternal, "the account is still there (see the log above)");
  if (still.error() != pg::ErrNoRows) co_return err::Fail(still.error());
  // The caller's copy of the account still supplies the name and customer id after the row is
  // gone.
  out << "deleted " << Named(account)
      << (account.StripeID.empty() ? std::string() : " and its Stripe customer " + Shown(account.StripeID))
      << "\n";
  // The result is dropped on purpose: the account is already deleted, so a notice that could not
  // be queued must not make the command report failure.
  const bool queued = co_await notices::QueueNotice(tools.mail, SecurityEventKind::kAccountDeletedBySupport,
                                                    *recorded, kFromSupport);
  (void)queued;
  co_return err::Ok();
}

// The data is gathered before the export's own event is recorded, so the document does not contain
// that event.
store::Awaitable<err::Result<void>> Export(const Tools& tools, const store::Account& account,
                                           std::ostream& out) {
  auto data = co_await player_data::Gather(tools.data, account.ID);
  if (!data) co_return err::Fail(data.error());
  const auto now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
  out << player_data::ToJson(*data, now).dump(2) << "\n";
  std::cerr << "exported the data of " << Named(account) << "\n";  // out holds the document alone
  auto recorded = co_await Record(tools, account.ID, SecurityEventKind::kDataExportedBySupport);
  co_return recorded;
}

}  // namespace

// Text without control characters comes back unchanged, so ordinary names are printed without
// quotes. Use it for stored text on its way to the terminal.
std::string Shown(std::string_view text) {
  return text::HasControl(text) ? text::QuotedPlain(text) : std::string(text);
}

// Gives "kim (id 7)" when no e-mail is stored; otherwise the address follows the id after a comma.
std::string Named(const store::Account& account) {
  return Shown(account.Username) + " (id " + std::to_string(account.ID) +
         (account.Email.empty() ? std::string() : ", " + Shown(account.Email)) + ")";
}

// The arguments are references held while the coroutine is suspended, so the caller must keep them
// alive until it finishes. Each action returns its handler's result unchanged.
store::Awaitable<err::Result<void>> RunAction(const Tools& tools, const Command& command,
                                              const store::Account& account, std::ostream& out) {
  switch (command.action) {
    case Action::kShow: {
      auto shown = co_await ShowAccount(tools, account, out);
      co_return shown;
    }
    case Action::kLock: {
      auto done = co_await Lock(tools, command, account, out);
      co_return done;
    }
    case Action::kUnlock: {
      auto done = co_await Unlock(tools, account, out);
      co_return done;
    }
    case Action::kEndSessions: {
      auto done = co_await EndSessions(tools, account, out);
      co_return done;
    }
    case Action::kTwoFactorOff: {
      auto done = co_await TwoFactorOff(tools, account, out);
      co_return done;
    }
    case Action::kDelete: {
      auto done = co_await Delete(tools, account, out);
      co_return done;
    }
    case Action::kExport: {
      auto done = co_await Export(tools, account, out);
      co_return done;
    }
    // Needs no account, so it does nothing here and counts as success.
    case Action::kHelp:
      break;
  }
  co_return err::Ok();
}

}  // namespace siteadmin
