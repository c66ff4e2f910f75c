// Deliveries signed the way Stripe signs them:
// Stripe-Signature: t=<unix seconds>,v1=<hex HMAC-SHA256(secret, t + "." + body)>.
import { createHmac } from 'node:crypto';

export function stripeSignature(secret, body, timestamp = Math.floor(Date.now() / 1000)) {
  const mac = createHmac('sha256', secret).update(`${timestamp}.${body}`).digest('hex');
  return `t=${timestamp},v1=${mac}`;
}

// Posts the body to the site's webhook and answers the status code.
export async function deliver(webhookUrl, secret, body) {
  const response = await fetch(webhookUrl, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'Stripe-Signature': stripeSignature(secret, body) },
    body,
  });
  await response.arrayBuffer();
  return response.status;
}
