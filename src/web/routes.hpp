#pragma once
// The route table and the chain every request passes on its way to it.
#include "http/router.hpp"
#include "offload/workers.hpp"
#include "ops/readiness.hpp"
#include "ops/request_metrics.hpp"
#include "web/account/account.hpp"
#include "web/account/email.hpp"
#include "web/passkeys/passkeys.hpp"
#include "web/password/password.hpp"
#include "web/signin/signin.hpp"
#include "web/signin/visitor.hpp"
#include "web/subscription/subscription.hpp"
#include "web/two_factor/two_factor.hpp"

namespace web {

// What each feature's handlers are handed, and the visitor the login gate checks.
struct Features {
  const Visitors& visitors;
  const SignInNeeds& signin;
  const AccountNeeds& account;
  const PasswordNeeds& password;
  const EmailNeeds& email;
  const TwoFactorNeeds& two_factor;
  const SubscriptionNeeds& subscription;
  const WebhookNeeds& webhook;
  const PasskeyNeeds& passkeys;
};

// Every page, the files and the probes. The handlers keep references to the
// arguments, which must outlive the table.
http::Router SiteRoutes(const Features& features, ops::Readiness& readiness, offload::Workers& workers);

// The route is matched once; then the metrics, the log line, the security
// headers (with hsts, Strict-Transport-Security too), the refusal of
// cross-site posts, and the route's handler. The table and the metrics must
// outlive the chain.
http::AsyncHandler RequestChain(const http::Router& routes, const ops::RequestMetrics& metrics, bool hsts);

}  // namespace web
