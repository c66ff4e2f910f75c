// siteadmin: an operator's command for the cases players write to support
// about (a lost phone, an account someone else is in, "delete my data"),
// one account at a time, each action recorded in the account's security
// activity. `siteadmin help` tells the commands, settings and exit statuses.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "accounts_found.hpp"
#include "actions.hpp"
#include "billing/client_settings.hpp"
#include "billing/operations.hpp"
#include "billing/stripe_client.hpp"
#include "command_line.hpp"
#include "confirm.hpp"
#include "flags/settings_table.hpp"
#include "offload/await.hpp"
#include "offload/workers.hpp"
#include "outbox/mail_rows.hpp"
#include "outbox/mail_seal.hpp"
#include "pg/async_pools.hpp"
#include "store/database_settings.hpp"

namespace {

// These are the statuses the help text promises to scripts, so their values must stay as they are.
constexpr int kDone = 0, kFailed = 1, kBadCommandLine = 2, kNoSuchAccount = 3;

// What the environment gives the tool: the server's own rows for them.
struct Settings {
  store::DatabaseSettings database;
  stripe::ClientOptions stripe;
  std::string session_key;  // seals the notices' mail as the server does
  outbox::MailParts mail;
};

// Both the help output and ReadEnvironment use this table, so a setting added here is documented
// and read alike. Each accessor picks the part of Settings that a group of rows fills.
flags::SettingsTable<Settings> Table() {
  auto table =
      store::DatabaseRows<Settings>([](Settings& s) -> store::DatabaseSettings& { return s.database; });
  for (auto& row :
       billing::StripeRows<Settings>([](Settings& s) -> stripe::ClientOptions& { return s.stripe; }))
    table.push_back(std::move(row));
  table.push_back({"SESSION_HASH_KEY", "", "the server's key, which seals the notices mailed",
                   [](std::string_view text, Settings& into) -> err::Result<void> {
                     into.session_key = std::string(text);
                     return err::Ok();
                   }});
  for (auto& row : outbox::MailRows<Settings>([](Settings& s) -> outbox::MailParts& { return s.mail; }))
    table.push_back(std::move(row));
  return table;
}

// Who runs the command: the user behind sudo, else the login.
std::string OperatorName() {
  // SUDO_USER comes first because under sudo USER usually names the target user, often root, and
  // the security events should name the person. A variable that is set but empty is passed over.
  for (const char* name : {"SUDO_USER", "USER"})
    if (const char* value = std::getenv(name); value && *value) return value;
  // getpwuid gives null for a uid without a passwd entry, as can happen in a container; the bare
  // number then still identifies the operator.
  if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_name) return entry->pw_name;
  return "uid " + std::to_string(::getuid());
}

std::string_view ActionWord(siteadmin::Action action) {
  switch (action) {
    case siteadmin::Action::kLock:
      return "Lock";
    case siteadmin::Action::kUnlock:
      return "Unlock";
    case siteadmin::Action::kEndSessions:
      return "End every session of";
    case siteadmin::Action::kTwoFactorOff:
      return "Turn two-factor sign-in off, and remove the recovery codes, for";
    case siteadmin::Action::kDelete:
      return "Delete, for good,";
    default:
      return "Act on";
  }
}

}  // namespace

int main(int argc, char** argv) {
  auto parsed = siteadmin::ParseCommandLine(argc, argv);
  if (auto* problem = std::get_if<std::string>(&parsed)) {
    std::cerr << "siteadmin: " << *problem << "\n";
    return kBadCommandLine;
  }
  // Refers into parsed, which therefore has to stay alive and unchanged until main returns.
  const siteadmin::Command& command = std::get<siteadmin::Command>(parsed);
  // Answered before the environment is read, so help works on a machine with no settings at all.
  if (command.action == siteadmin::Action::kHelp) {
    std::cout << siteadmin::HelpText() << "\n" << flags::EnvironmentUsage(Table());
    return kDone;
  }

  Settings settings;
  if (auto read = flags::ReadEnvironment(Table(), settings); !read) {
    std::cerr << "siteadmin: " << read.error().text() << "\n";
    return kFailed;
  }
  auto mail_settings = outbox::MakeMailSettings(settings.mail);
  if (!mail_settings) {
    std::cerr << "siteadmin: " << mail_settings.error().text() << "\n";
    return kFailed;
  }
  // The key is demanded only when mail is configured. Stopping here, before the database is
  // opened, keeps an action from being done and its notice then failing for want of a key.
  if (*mail_settings && settings.session_key.empty()) {
    std::cerr << "siteadmin: SESSION_HASH_KEY is empty: the notices are sealed with the server's key\n";
    return kFailed;
  }
  auto db =
      pg::AsyncPools::Open(settings.database.dsn, {.named_statements = settings.database.named_statements,
                                                   .on_names_refused = store::NamesRefusedWarning()});
  if (!db) {
    std::cerr << "siteadmin: " << db.error().text() << "\n";
    return kFailed;
  }
  boost::asio::io_context context(1);  // every statement, one after another
  offload::Workers workers(1);         // where the deletion's Stripe call runs
  // From here on the objects build on one another: billing is given users, subscriptions, stripe
  // and workers, and Tools holds references to billing and mail. The order of declaration makes
  // each outlive what uses it.
  const stripe::Client stripe(settings.stripe);
  const store::Usermodel users{.DB = db->get(), .hashing = &workers};
  const store::SubscriptionModel subscriptions{.DB = db->get()};
  const billing::Operations billing(users, subscriptions, stripe, workers);
  const outbox::MailSeal seal(settings.session_key);
  const notices::NoticeMail mail{.settings = *mail_settings, .seal = seal, .outbox = {.pools = db->get()}};
  const siteadmin::Tools tools{.data = {.users = users,
                                        .subscriptions = subscriptions,
                                        .sessions = {.pools = db->get()},
                                        .passkeys = {.pools = db->get()},
                                        .two_factor = {.pools = db->get()},
                                        .events = {.pools = db->get()}},
                               .locks = {.pools = db->get()},
                               .throttle = {.pools = db->get()},
                               .billing = billing,
                               .mail = mail,
                               .operator_name = OperatorName()};

  // Finding the account is a separate step from acting on it, so that the number of matches, the
  // Stripe key and the operator's consent are all settled before anything changes.
  auto found = offload::Await(context, siteadmin::FindAccounts(users, command.account));
  if (!found) {
    std::cerr << "siteadmin: cannot read the accounts: " << found.error().text() << "\n";
    return kFailed;
  }
  if (found->empty()) {
    std::cerr << "siteadmin: no such account\n";
    return kNoSuchAccount;
  }
  // An ambiguous name is never resolved by picking the first match. The list shows at most
  // kListedMatches accounts, each with the id that makes the next attempt exact.
  if (found->size() > 1) {
    std::cerr << "siteadmin: several accounts match; nothing changed. Name one by id:N\n";
    for (size_t i = 0; i < found->size() && i < siteadmin::kListedMatches; ++i)
      std::cout << "  id:" << (*found)[i].ID << "  " << siteadmin::Named((*found)[i]) << "\n";
    if (found->size() > siteadmin::kListedMatches) std::cout << "  and more\n";
    return kFailed;
  }
  const store::Account& account = found->front();
  // An account without a Stripe customer can be deleted with no key set. The check comes before
  // the question, so the operator is not asked to confirm a deletion that cannot start.
  if (command.action == siteadmin::Action::kDelete && !account.StripeID.empty() &&
      settings.stripe.secret_key.empty()) {
    std::cerr << "siteadmin: STRIPE_SECRET_KEY is empty: the account's Stripe customer goes first; nothing "
                 "changed\n";
    return kFailed;
  }
  if (siteadmin::AsksFirst(command.action)) {
    const std::string question =
        std::string(ActionWord(command.action)) + " " + siteadmin::Named(account) + "?";
    switch (siteadmin::AskConsent(command.yes, question)) {
      case siteadmin::Consent::kGiven:
        break;
      // Counts as a bad command line, status 2, since adding --yes cures it; an operator's no
      // gives status 1.
      case siteadmin::Consent::kNoTerminal:
        std::cerr << "siteadmin: standard input is not a terminal: pass --yes to act without asking; "
                     "nothing changed\n";
        return kBadCommandLine;
      case siteadmin::Consent::kRefused:
        std::cerr << "siteadmin: not confirmed; nothing changed\n";
        return kFailed;
    }
  }
  auto done = offload::Await(context, siteadmin::RunAction(tools, command, account, std::cout));
  // An action may print what it did and then fail, so its output is flushed first to appear ahead
  // of the error on a shared terminal.
  std::cout.flush();
  if (!done) {
    std::cerr << "siteadmin: " << done.error().text() << "\n";
    return kFailed;
  }
  return kDone;
}
