#pragma once
// siteadmin's command line: a command, the account it acts on, and the
// options. Every argument is bounded and checked here, before anything is
// sent to the database.
#include <string>
#include <string_view>
#include <variant>

namespace siteadmin {

enum class Action { kHelp, kShow, kLock, kUnlock, kEndSessions, kTwoFactorOff, kDelete, kExport };

// Which account: a user name, id:N, email:ADDRESS or a Stripe customer id (cus_...).
struct AccountRef {
  enum class Kind { kUsername, kId, kEmail, kStripeCustomer };
  Kind kind = Kind::kUsername;
  std::string value;  // the name, address or customer id
  int id = 0;         // kId
};

struct Command {
  Action action = Action::kHelp;
  AccountRef account;
  std::string reason;  // lock: shown to the player in their activity
  bool yes = false;    // act without asking
};

// Longest account argument and lock reason accepted.
inline constexpr size_t kMaxAccountArgument = 320;
inline constexpr size_t kMaxReason = 500;

// The command, or a one-line reason why the command line is wrong.
std::variant<Command, std::string> ParseCommandLine(int argc, char** argv);

// What `siteadmin help` prints.
std::string_view HelpText();

// Whether the action changes the account, and so asks first.
bool AsksFirst(Action action);

}  // namespace siteadmin
