#pragma once
// What the webhook receiver does with the events it acts on.
#include "app.hpp"
#include "error/error.hpp"
#include "stripe_event.hpp"

// Records the subscription that a completed checkout created: fetches it from
// Stripe and stores it for the session's customer. A session without a
// customer or subscription is ignored. Returns the fetch's error (logged
// here); the store logs its own failures and they are not returned.
err::Error handle_checkout_session_completed(const App& app, const stripe::CheckoutSession& checkoutsession);
