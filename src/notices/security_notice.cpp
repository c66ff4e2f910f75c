/*
 * Holds the wording of every security event in one table and writes the notice mail from it. The
 * account page's title, the mail's subject and its first sentence come from the same row, so they
 * cannot drift apart between callers. SecurityNotice joins that row with the recorded event and
 * its origin, then picks the closing advice by who acted, the player or support. It returns the
 * message and leaves sealing and sending to the caller.
 */
#include "notices/security_notice.hpp"

#include <array>
#include <ctime>
#include <string>

#include "text/escape.hpp"

namespace notices {
namespace {

using store::SecurityEventKind;

// The views point at string literals, which live as long as the program, so they can be handed out
// without copying.
struct Texts {
  SecurityEventKind kind;
  std::string_view title;     // the account page's list
  std::string_view subject;   // the notice's subject
  // Carries no full stop, because the notice continues it with " at <site>:".
  std::string_view happened;  // the notice's first sentence, before the account's name
  bool by_support = false;    // an operator's action: the player is not told to change their password
};

// The size is the number of event kinds, so a row too many does not compile. A row too few does
// compile and leaves an empty one at the end: a new kind needs its row here. Rows for support's
// actions must end in true, since the flag is false when left out.
constexpr std::array<Texts, store::kSecurityEventKinds> kTexts{{
    {SecurityEventKind::kNewBrowserSignIn, "Sign-in from a new browser",
     "New sign-in to your Player Hub account",
     "Your account was signed into from a browser that had not signed into it before"},
    {SecurityEventKind::kPasswordChanged, "Password changed", "Your password was changed",
     "The password of your account was changed"},
    {SecurityEventKind::kPasswordReset, "Password reset", "Your password was reset",
     "The password of your account was reset through a link mailed to you"},
    {SecurityEventKind::kTwoFactorOn, "Two-factor sign-in turned on", "Two-factor sign-in was turned on",
     "Two-factor sign-in was turned on for your account"},
    {SecurityEventKind::kTwoFactorOff, "Two-factor sign-in turned off", "Two-factor sign-in was turned off",
     "Two-factor sign-in was turned off for your account"},
    {SecurityEventKind::kRecoveryCodesReplaced, "Recovery codes replaced",
     "Your recovery codes were replaced",
     "New recovery codes were made for your account, and the old ones no longer work"},
    {SecurityEventKind::kRecoveryCodeUsed, "Recovery code used", "A recovery code was used to sign in",
     "A recovery code was used to sign into your account"},
    {SecurityEventKind::kSignedOutEverywhere, "Signed out everywhere",
     "Your account was signed out everywhere",
     "Every browser signed into your account was signed out (\"Sign out everywhere\")"},
    {SecurityEventKind::kEmailChangeRequested, "E-mail change requested",
     "A change of your e-mail address was requested",
     "A change of the e-mail address of your account was requested"},
    {SecurityEventKind::kEmailChanged, "E-mail address changed", "Your e-mail address was changed",
     "The e-mail address of your account was changed"},
    {SecurityEventKind::kNamesChanged, "Names changed", "Your names were changed",
     "The names on your account were changed"},
    {SecurityEventKind::kFailedSignIns, "Failed sign-ins", "Failed sign-ins to your Player Hub account",
     "Someone tried and failed several times to sign into your account"},
    {SecurityEventKind::kPasskeyAdded, "Passkey added", "A passkey was added to your account",
     "A passkey was added to your account, and can sign into it without the password"},
    {SecurityEventKind::kPasskeyRemoved, "Passkey removed", "A passkey was removed from your account",
     "A passkey was removed from your account"},
    {SecurityEventKind::kDataExported, "Data downloaded", "A copy of your data was downloaded",
     "A copy of your account's data was downloaded from your account page"},
    {SecurityEventKind::kAccountLocked, "Account locked by support", "Your Player Hub account was locked",
     "Support locked your account, which cannot be signed into until support unlocks it; every browser "
     "signed into it was signed out",
     true},
    {SecurityEventKind::kAccountUnlocked, "Account unlocked by support",
     "Your Player Hub account was unlocked", "Support unlocked your account", true},
    {SecurityEventKind::kSignedOutBySupport, "Signed out everywhere by support",
     "Your account was signed out everywhere by support", "Support signed every browser out of your account",
     true},
    {SecurityEventKind::kTwoFactorOffBySupport, "Two-factor sign-in turned off by support",
     "Two-factor sign-in was turned off by support",
     "Support turned off two-factor sign-in, and removed the recovery codes, for your account", true},
    {SecurityEventKind::kAccountDeletedBySupport, "Account deleted by support",
     "Your Player Hub account was deleted", "Support deleted your account and its data", true},
    {SecurityEventKind::kDataExportedBySupport, "Data exported by support",
     "A copy of your data was taken by support", "Support took a copy of your account's data", true},
}};

// Finds the row by its kind and not by position, so the order of the table is free.
const Texts& TextsOf(SecurityEventKind kind) {
  for (const Texts& t : kTexts)
    if (t.kind == kind) return t;
  return kTexts.front();  // every kind has its row (tested)
}

// Indexed by tm_wday, which counts from Sunday as 0; starting the list on Monday would shift every
// day.
constexpr std::array<std::string_view, 7> kDays{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                "Thursday", "Friday", "Saturday"};
// Indexed by tm_mon, which runs from 0 for January to 11 for December.
constexpr std::array<std::string_view, 12> kMonths{"January",   "February", "March",    "April",
                                                   "May",       "June",     "July",     "August",
                                                   "September", "October",  "November", "December"};

// Pads hours and minutes to two places: 8 gives "08", 47 stays "47". Meant for values from 0 to
// 99.
std::string TwoDigits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

}  // namespace

// The view returned here, like the one from NoticeSubject, points into the static table and stays
// valid after the call.
std::string_view EventTitle(SecurityEventKind kind) { return TextsOf(kind).title; }
std::string_view NoticeSubject(SecurityEventKind kind) { return TextsOf(kind).subject; }

// Splits the instant into UTC fields, whatever the server's time zone, and drops the seconds.
// Weekday 1, day 4, month 0, year 127, hour 8 and minute 47 give "Monday, 4 January 2027, 08:47
// UTC".
std::string WrittenOutUtc(std::chrono::sys_seconds at) {
  // The count is in seconds since the Unix epoch, which is what time_t holds on POSIX systems, so
  // no conversion is needed.
  const std::time_t t = at.time_since_epoch().count();
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  return std::string(kDays[tm.tm_wday]) + ", " + std::to_string(tm.tm_mday) + " " +
         std::string(kMonths[tm.tm_mon]) + " " + std::to_string(tm.tm_year + 1900) + ", " +
         TwoDigits(tm.tm_hour) + ":" + TwoDigits(tm.tm_min) + " UTC";
}

// Builds the body from top to bottom: what happened and to which account, the when and where, an
// optional detail, the advice, and an optional count of notices held back. The facts hold
// references, so the event and origin behind them must live through the call.
mail::Message SecurityNotice(const mail::Mailbox& from, std::string_view site_url, const NoticeFacts& facts) {
  const std::string site(site_url);
  // The site comes in twice over: here as the place it happened, and below as the base of the
  // links, to which paths starting with a slash are appended.
  std::string body =
      "Hello,\n\n" + std::string(TextsOf(facts.kind).happened) + " at " + site + ":\n\n    " +
      text::QuotedPlain(facts.recorded.username) +  // the player's choice: quoted, on its own line
      "\n\n"
      "When:     " +
      WrittenOutUtc(facts.recorded.at) +
      "\n"
      "Address:  " +
      facts.origin.address +
      "\n"
      "Browser:  " +
      facts.origin.browser + "\n";
  // The line is left out when the event has no detail, so no label stands without a value.
  if (!facts.recorded.detail.empty()) body += "Detail:   " + facts.recorded.detail + "\n";
  // After an action by support, a new password would not help the player, so the text sends them
  // to support instead.
  if (TextsOf(facts.kind).by_support) {
    body += "\nThis was done by the site's support. If you did not ask for it, contact support.\n";
  } else {
    // The order of the advice matters: the password is changed first, so that a browser signed out
    // afterwards cannot get back in with the old one.
    body +=
        "\n"
        "If this was you, there is nothing to do.\n\n"
        "If it was not you, someone else may know your password. Choose a new one\n"
        "through this page:\n\n" +
        site +
        "/forgot\n\n"
        "then sign out every browser but your own with \"Sign out everywhere\" on\n"
        "your account page:\n\n" +
        site + "/account\n";
  }
  // Tells the player that notices are missing from their mailbox. A count of 1 reads "1 earlier
  // event was not mailed", 3 reads "3 earlier events were not mailed", and 0 adds nothing.
  if (facts.recorded.held_back > 0)
    body += "\n" + std::to_string(facts.recorded.held_back) +
            (facts.recorded.held_back == 1 ? " earlier event was" : " earlier events were") +
            " not mailed, as this account had many notices within the\n"
            "hour; your account page lists them all.\n";
  // The recipient is the address that came with the recorded event; no account is looked up here.
  return {
      .from = from,
      .to = facts.recorded.email,
      .subject = std::string(TextsOf(facts.kind).subject),
      .body = std::move(body),
  };
}

}  // namespace notices
