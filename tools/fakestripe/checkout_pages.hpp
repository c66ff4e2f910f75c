#pragma once
// What a browser sees of the fake's checkout: the script that defines the
// <stripe-pricing-table> element, and the HTML pages of a checkout session.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace fakestripe {

struct Plan {
  std::string_view price;  // the price id a "Subscribe" button sends
  std::string_view name;
  std::string_view amount;  // as the table shows it
  int64_t unit_amount;      // in cents (US dollars)
  std::string_view interval;
};

// The two plans every pricing table of the fake offers.
std::span<const Plan> Plans();
const Plan* FindPlan(std::string_view price);

// The script served in place of Stripe's pricing-table.js. Its element shows
// one form per plan, each posting the customer session's client secret and
// the plan's price to checkout_url.
std::string PricingTableScript(std::string_view checkout_url);

struct CheckoutView {
  std::string session_id;
  std::string customer_email;
  const Plan* plan = nullptr;
  std::string notice;  // what was wrong with the card, shown above the form
};

// The card form: "Pay" posts to /checkout/{id}/pay.
std::string CheckoutPage(const CheckoutView& view);

// A whole page with one paragraph, for refusals and the end of a checkout
// that has nowhere to return to.
std::string MessagePage(std::string_view title, std::string_view message);

}  // namespace fakestripe
