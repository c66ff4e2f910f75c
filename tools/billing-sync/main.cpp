// billing-sync: brings every recorded subscription's status in line with
// Stripe's, and the Stripe customers of accounts whose address or names
// changed while Stripe could not be reached in line with the accounts. Run it
// after webhook deliveries were lost: an outage longer than Stripe's three
// days of retries, or a misconfigured webhook endpoint.
//
//   billing-sync [--dry-run]
//
// Reads the server's settings from the environment: DATABASE_DSN,
// DATABASE_PREPARED, STRIPE_SECRET_KEY, STRIPE_API_BASE, STRIPE_TIMEOUT. Prints one line per
// customer mended and per subscription, and a summary on standard output.
// Exit status: 0 when every subscription was checked and every customer
// mended, 1 when a fetch or an update failed (or nothing could be read), 2
// for a bad command line.
#include <iostream>
#include <string>
#include <vector>

#include "billing/client_settings.hpp"
#include "billing/operations.hpp"
#include "billing/stripe_client.hpp"
#include "customers.hpp"
#include "flags/flags.hpp"
#include "flags/settings_table.hpp"
#include "offload/await.hpp"
#include "offload/workers.hpp"
#include "pg/async_pools.hpp"
#include "reconcile.hpp"
#include "store/database_settings.hpp"
#include "store/subscriptions.hpp"

namespace {

// What the environment gives the tool: the server's own rows for them.
struct Settings {
  store::DatabaseSettings database;
  stripe::ClientOptions stripe;
};

flags::SettingsTable<Settings> Table() {
  auto table =
      store::DatabaseRows<Settings>([](Settings& s) -> store::DatabaseSettings& { return s.database; });
  for (auto& row :
       billing::StripeRows<Settings>([](Settings& s) -> stripe::ClientOptions& { return s.stripe; }))
    table.push_back(std::move(row));
  return table;
}

}  // namespace

int main(int argc, char** argv) {
  flags::FlagSet command_line("billing-sync");
  bool& dry_run = command_line.Bool("dry-run", false, "report what would change and write nothing");
  command_line.AddToUsage(flags::EnvironmentUsage(Table()));
  command_line.ParseOrExit(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  if (!command_line.Args().empty()) {
    std::cerr << "unexpected argument: " << command_line.Args().front() << "\n" << command_line.Usage();
    return 2;
  }

  Settings settings;
  if (auto read = flags::ReadEnvironment(Table(), settings); !read) {
    std::cerr << "billing-sync: " << read.error().text() << "\n";
    return 1;
  }
  if (settings.stripe.secret_key.empty()) {
    std::cerr << "billing-sync: STRIPE_SECRET_KEY is empty\n";
    return 1;
  }
  const stripe::Client stripe(settings.stripe);
  auto db =
      pg::AsyncPools::Open(settings.database.dsn, {.named_statements = settings.database.named_statements,
                                                   .on_names_refused = store::NamesRefusedWarning()});
  if (!db) {
    std::cerr << "billing-sync: " << db.error().text() << "\n";
    return 1;
  }
  const store::SubscriptionModel subscriptions{db->get()};
  offload::Workers workers(1);  // where the operations' Stripe calls run
  const store::Usermodel users{.DB = db->get(), .hashing = &workers};
  const billing::Operations operations(users, subscriptions, stripe, workers);

  auto customers = offload::Await(billingsync::MendCustomers(users, operations, dry_run, std::cout));
  if (!customers) {
    std::cerr << "billing-sync: cannot list the customers to mend: " << customers.error().text() << "\n";
    return 1;
  }
  if (customers->updated + customers->failed > 0)
    std::cout << "customers " << (dry_run ? "to update " : "updated ") << customers->updated << ", failed "
              << customers->failed << "\n";
  auto counts = offload::Await(billingsync::Reconcile(subscriptions, stripe, dry_run, std::cout));
  if (!counts) {
    std::cerr << "billing-sync: cannot list the subscriptions: " << counts.error().text() << "\n";
    return 1;
  }
  std::cout << "checked " << counts->checked << ", " << (dry_run ? "would change " : "changed ")
            << counts->changed << ", failed " << counts->failed << "\n";
  return counts->failed + customers->failed > 0 ? 1 : 0;
}
