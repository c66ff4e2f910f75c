/*
 * Reads the pricing table's script URL, id and key from the environment and refuses, with an error
 * naming the variable, values that could not stand in a page as one plain word.
 */
#include "web/subscription/pricing_table.hpp"

#include <string_view>

#include "flags/environment.hpp"

namespace web {

namespace {

// Far above any real value, and short enough to sit in every page.
constexpr std::size_t kMaxLength = 2048;

// Accepts printable ASCII without spaces, double quotes or angle brackets. An empty value passes,
// which lets the id and the key stay unset.
bool IsToken(std::string_view value) {
  if (value.size() > kMaxLength) return false;
  for (const unsigned char c : value)
    if (c <= ' ' || c >= 0x7f || c == '"' || c == '<' || c == '>') return false;
  return true;
}

}  // namespace

err::Result<PricingTable> PricingTableFromEnvironment() {
  PricingTable table;
  if (std::string url = flags::Env("STRIPE_JS_URL"); !url.empty()) table.script_url = std::move(url);
  const std::string_view url = table.script_url;
  const std::size_t host = url.starts_with("https://") ? 8 : url.starts_with("http://") ? 7 : 0;
  if (host == 0 || url.size() == host || !IsToken(url))
    return err::Fail(err::Code::kInvalidArgument,
                     "STRIPE_JS_URL must be the pricing table script's http:// or https:// URL");
  table.table_id = flags::Env("STRIPE_PRICING_TABLE_ID");
  table.publishable_key = flags::Env("STRIPE_PUBLISHABLE_KEY");
  if (!IsToken(table.table_id))
    return err::Fail(err::Code::kInvalidArgument, "STRIPE_PRICING_TABLE_ID must be one word (prctbl_...)");
  if (!IsToken(table.publishable_key))
    return err::Fail(err::Code::kInvalidArgument, "STRIPE_PUBLISHABLE_KEY must be one word (pk_...)");
  return table;
}

}  // namespace web
