/*
 * Turns the command line and the environment into one Settings, ending the process on a value it
 * cannot use. Table lists the environment's settings as rows, and the same rows drive both the
 * reading and the help, so the two cannot name different settings. Each row's reader checks its
 * text and writes into a Given, where the mail's parts wait because they are only judged together.
 * ReadSettings then joins the settings, the finished mail settings and the command line's choices.
 */
#include "web/settings.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

#include "billing/client_settings.hpp"
#include "flags/flags.hpp"
#include "flags/settings_table.hpp"
#include "log/log.hpp"
#include "outbox/mail_rows.hpp"
#include "web/two_factor/secrets.hpp"

namespace web {
namespace {

using flags::WholeNumber;

// What the rows read into: the settings, and the parts of the mail's
// settings, which are made whole once every row is read.
struct Given {
  Settings settings;
  outbox::MailParts mail;
};

using Row = flags::Setting<Given>;
using Read = err::Result<void>;

// A reader is not told which setting it reads, so the text says only what the value must be.
Read Invalid(std::string what) { return err::Fail(err::Code::kInvalidArgument, std::move(what)); }

// Copies the text into a string of the settings.
template <std::string Settings::*field>
Read Text(std::string_view text, Given& into) {
  // Takes any text, the empty one included. A setting that must not be empty needs its own check,
  // as ReadSettings makes for the session key.
  into.settings.*field = std::string(text);
  return err::Ok();
}

// A count of connections, 1 to a million.
template <size_t Settings::*field>
Read Connections(std::string_view text, Given& into) {
  // Zero is refused, so there is no value that means "no limit"; 1000001 is refused as well. The
  // range is checked before the cast, which therefore loses nothing.
  auto n = WholeNumber(text, 1, 1'000'000);
  if (!n) return err::Fail(n.error());
  into.settings.*field = static_cast<size_t>(*n);
  return err::Ok();
}

// One word of printable ASCII without quotes or angle brackets: it is
// written into every subscription page. Far above any real value in length.
bool IsToken(std::string_view value) {
  // An empty value passes, since the loop then finds nothing to refuse; a setting that may stay
  // unset relies on this.
  if (value.size() > 2048) return false;
  // Read as unsigned, the bytes of a non-ASCII UTF-8 letter are 0x80 or more and fail the 0x7f
  // test; the space and the control characters below it fail the first one.
  for (const unsigned char c : value)
    if (c <= ' ' || c >= 0x7f || c == '"' || c == '<' || c == '>') return false;
  return true;
}

bool IsHttpUrl(std::string_view url) {
  const size_t host = url.starts_with("https://") ? 8 : url.starts_with("http://") ? 7 : 0;
  return host != 0 && url.size() > host;
}

// Every setting of the environment, in the order the help lists them.
flags::SettingsTable<Given> Table() {
  // The lambda tells the database's rows where their part of Given lies, so they can be written
  // without knowing Settings. The Stripe and mail rows below are joined in the same way.
  flags::SettingsTable<Given> table =
      store::DatabaseRows<Given>([](Given& g) -> store::DatabaseSettings& { return g.settings.database; });
  table.push_back({"SESSION_HASH_KEY", "", "the key that signs the session cookie (required)",
                   Text<&Settings::session_key>});
  for (auto& row :
       billing::StripeRows<Given>([](Given& g) -> stripe::ClientOptions& { return g.settings.stripe; }))
    table.push_back(std::move(row));
  const std::vector<Row> rows = {
      {"STRIPE_WEBHOOK_SECRET", "",
       "the signing secret of the webhook endpoint (empty: every delivery refused)",
       Text<&Settings::webhook_secret>},
      {"BILLING_RETURN_URL", "", "where the billing portal sends the player back to",
       Text<&Settings::billing_return_url>},
      {"PAST_DUE_GRACE_DAYS", "0",
       "days a plan whose payment failed still counts after its period ended, 0 to 60 (0: none)",
       [](std::string_view text, Given& into) -> Read {
         auto days = WholeNumber(text, 0, 60);
         if (!days) return err::Fail(days.error());
         into.settings.past_due_grace = std::chrono::days(*days);
         return err::Ok();
       }},
      {"STRIPE_JS_URL", kDefaultPricingTableScript, "the script that defines the pricing table",
       [](std::string_view text, Given& into) -> Read {
         if (!IsHttpUrl(text) || !IsToken(text))
           return Invalid("must be the script's http:// or https:// URL");
         into.settings.pricing_table.script_url = std::string(text);
         return err::Ok();
       }},
      {"STRIPE_PRICING_TABLE_ID", "", "the pricing table the subscription page shows (prctbl_...)",
       [](std::string_view text, Given& into) -> Read {
         if (!IsToken(text)) return Invalid("must be one word (prctbl_...)");
         into.settings.pricing_table.table_id = std::string(text);
         return err::Ok();
       }},
      {"STRIPE_PUBLISHABLE_KEY", "", "the publishable key the pricing table is shown with (pk_...)",
       [](std::string_view text, Given& into) -> Read {
         if (!IsToken(text)) return Invalid("must be one word (pk_...)");
         into.settings.pricing_table.publishable_key = std::string(text);
         return err::Ok();
       }},
  };
  table.insert(table.end(), rows.begin(), rows.end());
  for (auto& row : outbox::MailRows<Given>([](Given& g) -> outbox::MailParts& { return g.mail; }))
    table.push_back(std::move(row));
  // A second list, because the mail's rows come from a function and stand between the two in the
  // help.
  const std::vector<Row> later_rows = {
      {"TRUSTED_PROXIES", "",
       "proxies whose X-Forwarded-For names the client: addresses or CIDR ranges, comma-separated",
       [](std::string_view text, Given& into) -> Read {
         auto ranges = http::AddressRanges::Parse(text);
         if (!ranges) return err::Fail(ranges.error());
         into.settings.trusted_proxies = std::move(*ranges);
         return err::Ok();
       }},
      {"TWO_FACTOR_KEY", "",
       "64 hexadecimal digits that encrypt the authenticator secrets (empty: no two-factor sign-in)",
       [](std::string_view text, Given& into) -> Read {
         // The keys are built only to see whether the text is well formed, so a malformed one
         // stops the start and not a later sign-in; the settings keep the text. Empty skips the
         // test, as it turns the feature off.
         if (!text.empty()) {
           if (auto keys = TwoFactorKeys::FromHex(text); !keys) return err::Fail(keys.error());
         }
         into.settings.two_factor_key = std::string(text);
         return err::Ok();
       }},
      {"PASSWORD_HASH_QUEUE", "",
       "password derivations that may wait for a hashing slot, 0 to 256 (unset: 4 per slot)",
       [](std::string_view text, Given& into) -> Read {
         // Leaves hash_queue without a value, which is not the same as 0: a given 0 lets no
         // derivation wait.
         if (text.empty()) return err::Ok();
         auto n = WholeNumber(text, 0, 256);
         if (!n) return err::Fail(n.error());
         into.settings.hash_queue = static_cast<unsigned>(*n);
         return err::Ok();
       }},
      {"MAX_CONNECTIONS", "10000", "connections open at once on the public address",
       Connections<&Settings::max_connections>},
      {"MAX_CONNECTIONS_PER_CLIENT", "256",
       "of those, connections one client (an address, an IPv6 /64) may hold",
       Connections<&Settings::max_connections_per_client>},
      {"METRICS_ADDR", "", "host:port of a listener of its own for /metrics and the probes (empty: none)",
       Text<&Settings::metrics_addr>},
      {"PASSWORD_BREACH_URL", "https://api.pwnedpasswords.com/range/",
       "the breached-password range API's base, a prefix is appended (off: no check)",
       [](std::string_view text, Given& into) -> Read {
         // breach_url keeps its initial empty string, which means no check.
         if (text == "off") return err::Ok();
         if (!IsHttpUrl(text) || !IsToken(text))
           return Invalid("must be off or the API's http:// or https:// URL");
         into.settings.breach_url = std::string(text);
         return err::Ok();
       }},
      {"PASSWORD_BREACH_FAIL", "open",
       "open or closed: whether a new password passes while the breach check cannot be made",
       [](std::string_view text, Given& into) -> Read {
         // Only the two exact words pass, so "Closed" is refused at the start and not quietly
         // taken for open.
         if (text != "open" && text != "closed")
           return Invalid("must be open or closed, not \"" + std::string(text) + "\"");
         into.settings.breach_fail_closed = text == "closed";
         return err::Ok();
       }},
      {"PASSKEYS", "on",
       "on or off: whether players may add passkeys and sign in with them (on needs SITE_URL, its host the "
       "relying party)",
       [](std::string_view text, Given& into) -> Read {
         if (text != "on" && text != "off")
           return Invalid("must be on or off, not \"" + std::string(text) + "\"");
         into.settings.passkeys = text == "on";
         return err::Ok();
       }},
  };
  table.insert(table.end(), later_rows.begin(), later_rows.end());
  return table;
}

}  // namespace

std::string SettingsUsage() { return flags::EnvironmentUsage(Table()); }

// The command line is parsed before the environment is read, so the help can be printed even where
// a setting is malformed.
Settings ReadSettings(int argc, char** argv) {
  flags::FlagSet command_line(argc > 0 ? argv[0] : "server");
  // These references hold the defaults until ParseOrExit has run, so they are read only after it,
  // and while command_line still exists.
  std::string& addr = command_line.String("addr", "127.0.0.1:8080", "HTTP network addr");
  std::string& prodaddr = command_line.String("prodaddr", "127.0.0.1:4000", "HTTP network addr");
  bool& production = command_line.Bool("production", false, "Whether to use production port and TLS");
  command_line.AddToUsage(SettingsUsage());
  // Skips the program's name. With argc 0 both ends of the range are argv, so it is empty and does
  // not start past its end.
  command_line.ParseOrExit(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  logging::Print("Hello, Sailor!");

  Given given;
  // The code below uses the results without another test, which relies on Fatal ending the
  // process.
  if (auto read = flags::ReadEnvironment(Table(), given); !read) logging::Fatal(read.error().text());
  auto mail = outbox::MakeMailSettings(given.mail);
  if (!mail) logging::Fatal(mail.error().text());
  Settings settings = std::move(given.settings);
  settings.mail = *std::move(mail);
  // Copied on its own, because settings.mail has no value while no mail server is set, and the
  // site's address is still wanted then.
  settings.site_url = given.mail.site_url;
  settings.production = production;
  // Just one of the two addresses is used: with -production, whatever -addr says is ignored, and
  // without it -prodaddr is.
  settings.listen = production ? prodaddr : addr;
  // With an empty key anyone could sign a session cookie for any account.
  if (settings.session_key.empty())
    logging::Fatal("SESSION_HASH_KEY is empty: refusing to start without a cookie-signing key");
  return settings;
}

}  // namespace web
