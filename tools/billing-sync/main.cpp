// billing-sync: brings every recorded subscription's status in line with
// Stripe's. Run it after webhook deliveries were lost: an outage longer than
// Stripe's three days of retries, or a misconfigured webhook endpoint.
//
//   billing-sync [--dry-run]
//
// Reads the server's settings from the environment: DATABASE_DSN,
// DATABASE_PREPARED, STRIPE_SECRET_KEY, STRIPE_API_BASE, STRIPE_TIMEOUT. Prints one line per
// subscription and a summary on standard output. Exit status: 0 when every
// subscription was checked, 1 when a fetch or an update failed (or nothing
// could be read), 2 for a bad command line.
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "billing/client_settings.hpp"
#include "billing/stripe_client.hpp"
#include "flags/flags.hpp"
#include "offload/await.hpp"
#include "pg/async_pools.hpp"
#include "reconcile.hpp"
#include "store/database_settings.hpp"
#include "store/subscriptions.hpp"

int main(int argc, char** argv) {
  flags::FlagSet command_line("billing-sync");
  bool& dry_run = command_line.Bool("dry-run", false, "report what would change and write nothing");
  command_line.ParseOrExit(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  if (!command_line.Args().empty()) {
    std::cerr << "unexpected argument: " << command_line.Args().front() << "\n" << command_line.Usage();
    return 2;
  }

  const stripe::ClientOptions options = billing::ClientOptionsFromEnvironment();
  if (options.secret_key.empty()) {
    std::cerr << "billing-sync: STRIPE_SECRET_KEY is empty\n";
    return 1;
  }
  const stripe::Client stripe(options);
  const auto named = store::NamedStatementsFromEnvironment();
  if (!named) {
    std::cerr << "billing-sync: " << named.error().text() << "\n";
    return 1;
  }
  const char* dsn = std::getenv("DATABASE_DSN");
  auto db = pg::AsyncPools::Open(
      dsn ? dsn : "", {.named_statements = *named, .on_names_refused = store::NamesRefusedWarning()});
  if (!db) {
    std::cerr << "billing-sync: " << db.error().text() << "\n";
    return 1;
  }
  const store::SubscriptionModel subscriptions{db->get()};

  auto counts = offload::Await(billingsync::Reconcile(subscriptions, stripe, dry_run, std::cout));
  if (!counts) {
    std::cerr << "billing-sync: cannot list the subscriptions: " << counts.error().text() << "\n";
    return 1;
  }
  std::cout << "checked " << counts->checked << ", " << (dry_run ? "would change " : "changed ")
            << counts->changed << ", failed " << counts->failed << "\n";
  return counts->failed > 0 ? 1 : 0;
}
