#pragma once
// What siteadmin does to one account it found, each action recorded as a
// security event naming the operator and mailed to the player as the site
// mails its own (see notices/notice_queue.hpp). Each prints one line of what
// it did on out; show and export print their documents.
#include <cstdint>
#include <ostream>
#include <string>

#include "billing/operations.hpp"
#include "command_line.hpp"
#include "error/error.hpp"
#include "export/player_data.hpp"
#include "notices/notice_queue.hpp"
#include "store/account_locks.hpp"
#include "store/accounts.hpp"
#include "store/awaitable.hpp"
#include "store/security_events.hpp"
#include "store/sign_in_throttle.hpp"

namespace siteadmin {

struct Tools {
  player_data::Sources data;  // the stores the actions read and write
  store::AccountLocks locks;
  store::SignInThrottle throttle;
  const billing::Operations& billing;  // delete: the Stripe customer, then the rows
  const notices::NoticeMail& mail;
  std::string operator_name;  // $SUDO_USER, else $USER
};

// Runs the action on the account. An error is what failed; out has the
// line of what was done before it.
store::Awaitable<err::Result<void>> RunAction(const Tools& tools, const Command& command,
                                              const store::Account& account, std::ostream& out);

// "ada (id 3, ada@example.com)", control characters quoted.
std::string Named(const store::Account& account);

// Text the player chose, for the operator's terminal: quoted when it holds
// control characters, which could otherwise write to the terminal.
std::string Shown(std::string_view text);

}  // namespace siteadmin
