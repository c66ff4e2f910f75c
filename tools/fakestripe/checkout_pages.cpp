/*
 * Builds browser text by string concatenation, with one constant table of plans behind all of it.
 * PricingTableScript writes those plans as JSON in front of a fixed script body, and the form it
 * draws for a plan posts that plan's price id. FindPlan turns such an id back into a table entry,
 * which a CheckoutView can point to for CheckoutPage. Both HTML builders escape their own values
 * and pass the finished body to Page. Nothing here changes shared state.
 */
#include "checkout_pages.hpp"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "text/escape.hpp"

namespace fakestripe {
namespace {

using text::HtmlEscape;
using text::QueryEscape;

// The displayed amount and unit_amount are written separately, so change them together: "$5.00 per
// month" stands beside 500 cents. The order here is the order of the forms in the table, and the
// price id also ends up in the button's id, as in "subscribe-price_monthly".
constexpr std::array<Plan, 2> kPlans = {{
    {"price_monthly", "Monthly", "$5.00 per month", 500, "month"},
    {"price_yearly", "Yearly", "$50.00 per year", 5000, "year"},
}};

// The element reads its attributes when it is attached; it draws into the
// page itself (no shadow root), so the site's own styles apply.
constexpr std::string_view kScript = R"JS(
  if (customElements.get('stripe-pricing-table')) return;
  class PricingTable extends HTMLElement {
    connectedCallback() {
      const attribute = (name) => this.getAttribute(name) || '';
      const secret = attribute('customer-session-client-secret');
      const table = attribute('pricing-table-id');
      const key = attribute('publishable-key');
      this.replaceChildren();
      if (!table.startsWith('prctbl_') || !key.startsWith('pk_')) {
        const error = document.createElement('p');
        error.className = 'pricing-table-error';
        error.textContent = 'This pricing table needs a pricing-table-id (prctbl_...) and a publishable-key (pk_...).';
        this.append(error);
        return;
      }
      const list = document.createElement('div');
      list.className = 'pricing-table-plans';
      for (const plan of PLANS) {
        const form = document.createElement('form');
        form.method = 'post';
        form.action = CHECKOUT_URL;
        form.className = 'pricing-table-plan';
        const fields = { client_secret: secret, price: plan.price, pricing_table: table };
        for (const [name, value] of Object.entries(fields)) {
          const input = document.createElement('input');
          input.type = 'hidden';
          input.name = name;
          input.value = value;
          form.append(input);
        }
        const title = document.createElement('h2');
        title.textContent = plan.name;
        const amount = document.createElement('p');
        amount.textContent = plan.amount;
        const button = document.createElement('button');
        button.type = 'submit';
        button.id = `subscribe-${plan.price}`;
        button.textContent = 'Subscribe';
        form.append(title, amount, button);
        list.append(form);
      }
      this.append(list);
    }
  }
  customElements.define('stripe-pricing-table', PricingTable);
})();
)JS";

// Escapes the title but inserts body as it is, because body already holds markup. Callers must
// escape each value they put into it.
std::string Page(std::string_view title, const std::string& body) {
  return "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>" + HtmlEscape(title) +
         "</title></head>\n<body>\n" + body + "</body></html>\n";
}

}  // namespace

std::span<const Plan> Plans() { return kPlans; }

// Matches the whole id exactly and gives null for an unknown one. The pointer refers to the
// constant table, so it stays valid for the whole run and nobody frees it.
const Plan* FindPlan(std::string_view price) {
  const auto it = std::ranges::find(kPlans, price, &Plan::price);
  return it == kPlans.end() ? nullptr : &*it;
}

// Opens the function that the last line of kScript closes, so the two pieces only parse together.
// PLANS and CHECKOUT_URL must be declared before kScript, which uses both names. dump() also
// supplies the quotes and escapes of the URL, and throws on text that is not valid UTF-8.
std::string PricingTableScript(std::string_view checkout_url) {
  nlohmann::json plans = nlohmann::json::array();
  for (const Plan& plan : kPlans) {
    plans.push_back({{"price", plan.price}, {"name", plan.name}, {"amount", plan.amount}});
  }
  // JSON is a JavaScript literal. Everything sits inside one function: a
  // page that loads the script twice declares nothing twice.
  return "// The fake Stripe's pricing table, for tests and local runs.\n(() => {\n  const PLANS = " +
         plans.dump() + ";\n  const CHECKOUT_URL = " + nlohmann::json(checkout_url).dump() + ";" +
         std::string(kScript);
}

// view.plan must not be null, although that is its default: it is dereferenced without a test.
std::string CheckoutPage(const CheckoutView& view) {
  // Escaped twice for two layers: here so the id fits into the URL, and below so the URL fits into
  // the quoted HTML attribute.
  const std::string action = "/checkout/" + QueryEscape(view.session_id) + "/pay";
  std::string body = "<h1>Checkout (test)</h1>\n<p id=\"plan\">" + HtmlEscape(view.plan->name) + ", " +
                     HtmlEscape(view.plan->amount) + "</p>\n<p id=\"email\">" +
                     HtmlEscape(view.customer_email) + "</p>\n";
  if (!view.notice.empty()) body += "<p id=\"notice\" role=\"alert\">" + HtmlEscape(view.notice) + "</p>\n";
  body +=
      "<form method=\"post\" action=\"" + HtmlEscape(action) +
      "\">\n"
      "<label>Card number <input id=\"card-number\" name=\"number\" inputmode=\"numeric\" "
      "autocomplete=\"cc-number\" placeholder=\"4242 4242 4242 4242\"></label>\n"
      "<label>Expiry <input id=\"card-expiry\" name=\"expiry\" autocomplete=\"cc-exp\" "
      "placeholder=\"MM / YY\"></label>\n"
      "<label>CVC <input id=\"card-cvc\" name=\"cvc\" autocomplete=\"cc-csc\" placeholder=\"123\"></label>\n"
      "<button id=\"pay\" type=\"submit\">Pay</button>\n</form>\n"
      "<p>Any test card number is taken; nothing is charged.</p>\n";
  return Page("Checkout (test)", body);
}

std::string MessagePage(std::string_view title, std::string_view message) {
  return Page(title,
              "<h1>" + HtmlEscape(title) + "</h1>\n<p id=\"message\">" + HtmlEscape(message) + "</p>\n");
}

}  // namespace fakestripe
