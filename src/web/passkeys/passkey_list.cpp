/*
 * Turns the stored passkey listings into the value the account page's template reads, keeping the
 * order they arrive in and writing their times out as text.
 */
#include "web/passkeys/passkey_list.hpp"

#include "notices/security_notice.hpp"

namespace web {

html::Value PasskeyListJson(bool offered, const std::vector<store::PasskeyListing>& passkeys) {
  html::Value list(html::Value::value_t::array);
  for (const store::PasskeyListing& p : passkeys)
    list.push_back({{"ID", p.id},
                    {"Name", p.name},
                    {"Added", notices::WrittenOutUtc(p.created)},
                    {"LastUsed", p.last_used ? notices::WrittenOutUtc(*p.last_used) : ""}});
  return {{"Offered", offered}, {"List", std::move(list)}};
}

}  // namespace web
