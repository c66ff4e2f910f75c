/*
 * Turns the argument vector into one Command or a one-line problem, without touching the
 * environment or the database. ParseCommandLine makes a single pass that takes options out
 * wherever they stand and collects the remaining words; the first of these is then looked up in
 * kActions and the second goes to ParseAccount. Checks that depend on the action, such as the word
 * count and the need for a reason, wait until the pass is over, because options may come before
 * the command.
 */
#include "command_line.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "text/escape.hpp"

namespace siteadmin {
namespace {

// The match is exact and case-sensitive, so an action cannot be reached from the command line
// until it has a row here.
constexpr std::array<std::pair<std::string_view, Action>, 8> kActions{{
    {"help", Action::kHelp},
    {"show", Action::kShow},
    {"lock", Action::kLock},
    {"unlock", Action::kUnlock},
    {"end-sessions", Action::kEndSessions},
    {"two-factor-off", Action::kTwoFactorOff},
    {"delete", Action::kDelete},
    {"export", Action::kExport},
}};

// The exit statuses and the confirmation rule told here are carried out by main and AskConsent, so
// the text must change with them.
constexpr std::string_view kHelp =
    "usage: siteadmin COMMAND [ACCOUNT] [--yes] [--reason TEXT]\n"
    "\n"
    "Looks after one player's account. ACCOUNT is a user name, id:N, email:ADDRESS\n"
    "or a Stripe customer id (cus_...); when several accounts match, they are\n"
    "listed and nothing changes.\n"
    "\n"
    "  help                      this text\n"
    "  show ACCOUNT              the account, its sign-in state, passkeys, sessions,\n"
    "                            subscriptions and newest security events\n"
    "  lock ACCOUNT --reason T   no sign-in by any means until unlocked; ends its\n"
    "                            sessions (the player sees the reason)\n"
    "  unlock ACCOUNT            lifts the lock\n"
    "  end-sessions ACCOUNT      signs every browser out, as \"Sign out everywhere\"\n"
    "  two-factor-off ACCOUNT    turns two-factor sign-in off, recovery codes too\n"
    "  delete ACCOUNT            deletes the account as the site does: its Stripe\n"
    "                            customer first, then its rows\n"
    "  export ACCOUNT            the player's data as JSON on standard output\n"
    "\n"
    "Each change asks for confirmation on a terminal; --yes (or -y) skips the\n"
    "question, and without a terminal nothing changes unless it is given. Every\n"
    "action is recorded in the account's security activity under the operator's\n"
    "name ($SUDO_USER, else $USER) and mailed to the player.\n"
    "\n"
    "Settings, from the environment as the server reads them: DATABASE_DSN,\n"
    "DATABASE_PREPARED; STRIPE_SECRET_KEY, STRIPE_API_BASE, STRIPE_TIMEOUT (delete);\n"
    "SESSION_HASH_KEY, SMTP_URL, SMTP_TIMEOUT, MAIL_FROM, SITE_URL (the notices).\n"
    "\n"
    "Exit status: 0 done, 1 failed (or refused, or several accounts matched),\n"
    "2 bad command line, 3 no such account.\n";

// One line of printable text within max bytes.
bool Acceptable(std::string_view text, size_t max) {
  // The limit counts bytes, not characters, so text with multi-byte UTF-8 letters reaches it
  // sooner.
  return !text.empty() && text.size() <= max && !text::HasControl(text);
}

std::variant<AccountRef, std::string> ParseAccount(std::string_view text) {
  if (!Acceptable(text, kMaxAccountArgument))
    return "ACCOUNT must be one line of at most " + std::to_string(kMaxAccountArgument) + " bytes";
  AccountRef ref;
  if (text.starts_with("id:")) {
    const std::string_view digits = text.substr(3);
    int id = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    // Empty digits make from_chars fail, so front() is not reached on an empty view. "12x" stops
    // before the end, "99999999999" is out of range for int, and "0" and "-4" fail the test for a
    // positive id.
    if (error != std::errc() || end != digits.data() + digits.size() || id <= 0 || digits.front() == '+')
      return "id:N needs an account id from 1 to " + std::to_string(std::numeric_limits<std::int32_t>::max());
    ref.kind = AccountRef::Kind::kId;
    ref.id = id;
    ref.value = std::string(digits);
    return ref;
  }
  if (text.starts_with("email:")) {
    if (text.size() == 6) return "email:ADDRESS needs an address";
    ref.kind = AccountRef::Kind::kEmail;
    ref.value = std::string(text.substr(6));
    return ref;
  }
  // The prefix alone decides, so a user name that itself starts with "cus_" is looked up as a
  // customer id; id:N still reaches that account.
  ref.kind = text.starts_with("cus_") ? AccountRef::Kind::kStripeCustomer : AccountRef::Kind::kUsername;
  ref.value = std::string(text);
  return ref;
}

}  // namespace

std::string_view HelpText() { return kHelp; }

// Names the actions that do not ask, so one added later asks until it is listed here.
bool AsksFirst(Action action) {
  return action != Action::kHelp && action != Action::kShow && action != Action::kExport;
}

std::variant<Command, std::string> ParseCommandLine(int argc, char** argv) {
  Command command;
  std::vector<std::string_view> positional;
  bool reason_given = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--yes" || arg == "-y") {
      command.yes = true;
    } else if (arg == "--reason" || arg.starts_with("--reason=")) {
      std::string_view reason;
      if (arg == "--reason") {
        if (i + 1 >= argc) return std::string("--reason needs a text");
        // The next argument is taken whatever it starts with, so a reason may begin with a dash.
        reason = argv[++i];
      } else {
        reason = arg.substr(9);
      }
      if (!Acceptable(reason, kMaxReason))
        return "--reason must be one line of at most " + std::to_string(kMaxReason) + " bytes";
      command.reason = std::string(reason);
      reason_given = true;
    } else if (arg == "--help" || arg == "-h") {
      // Goes in front of any words already seen, so "delete ada --help" becomes help, delete, ada
      // and prints the help instead of deleting.
      positional.insert(positional.begin(), "help");
    } else if (arg.starts_with("-") && arg.size() > 1) {
      return "unknown option " + text::QuotedPlain(arg);
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.empty()) return std::string("no command (siteadmin help lists them)");
  bool known = false;
  for (const auto& [name, action] : kActions)
    if (positional.front() == name) {
      command.action = action;
      known = true;
    }
  if (!known)
    return "unknown command " + text::QuotedPlain(positional.front()) + " (siteadmin help lists them)";
  if (command.action == Action::kHelp) return command;
  if (positional.size() != 2) return std::string(positional.front()) + " needs one ACCOUNT";
  // Refuses both mismatches: a lock without a reason, and a reason with any other action.
  if (reason_given != (command.action == Action::kLock))
    return command.action == Action::kLock ? std::string("lock needs --reason TEXT")
                                           : std::string("--reason goes with lock only");
  auto account = ParseAccount(positional[1]);
  if (auto* problem = std::get_if<std::string>(&account)) return *problem;
  command.account = std::get<AccountRef>(std::move(account));
  return command;
}

}  // namespace siteadmin
