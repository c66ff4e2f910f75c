// The whole site for a test: its own database, the fake Stripe API, a mail
// server and the server binary, on free loopback ports. stop() ends all of them.
import { randomBytes } from 'node:crypto';
import { existsSync } from 'node:fs';
import path from 'node:path';

import { createTestDatabase } from './database.mjs';
import { startMailSink } from './mail.mjs';
import { freePort, startLogged, stop, waitFor } from './processes.mjs';

export const stripeKey = 'sk_test_browser';
export const webhookSecret = `whsec_${randomBytes(16).toString('hex')}`;

async function answers(url) {
  try {
    const response = await fetch(url);
    await response.arrayBuffer();
    return response.ok;
  } catch {
    return false;
  }
}

// host: the name the site is reached and advertised by (SITE_URL); it
// listens on 127.0.0.1 whatever the name. Passkeys need a name, not an address.
export async function startSite({ sourceDir, buildDir, logDir, host = '127.0.0.1' }) {
  for (const binary of ['server', 'fakestripe']) {
    if (!existsSync(path.join(buildDir, binary))) throw new Error(`${buildDir}/${binary} is not built`);
  }
  const site = { processes: [] };
  site.stop = async () => {
    await Promise.all(site.processes.map((handle) => stop(handle)));
    if (site.mail) await site.mail.stop();
    if (site.db) await site.db.drop();
  };
  try {
    site.db = await createTestDatabase(sourceDir, 'browser');

    const port = await freePort();
    site.url = `http://${host}:${port}`;

    // The checkout's "Pay" and the portal's "Cancel plan" deliver their events
    // to the site, signed as Stripe would; a paid checkout returns to the account.
    const fakeArgs = ['--addr', '127.0.0.1:0', '--key', stripeKey];
    fakeArgs.push('--webhook-url', `${site.url}/webhook`, '--webhook-secret', webhookSecret);
    fakeArgs.push('--success-url', `${site.url}/account`);
    const fake = startLogged(path.join(buildDir, 'fakestripe'), fakeArgs, {
      env: process.env,
      logFile: path.join(logDir, 'fakestripe.log'),
    });
    site.processes.push(fake);
    const fakeAddr = await waitFor(fake, 'fakestripe', () => fake.output.match(/listening on (\S+)/)?.[1]);
    site.stripeUrl = `http://${fakeAddr}`;
    site.mail = await startMailSink({ sourceDir, logDir });
    const server = startLogged(path.join(buildDir, 'server'), ['-addr', `127.0.0.1:${port}`], {
      cwd: sourceDir, // ui/, static/ and favicon.ico are read from here
      env: {
        ...process.env,
        DATABASE_DSN: site.db.dsn,
        STRIPE_SECRET_KEY: stripeKey,
        STRIPE_WEBHOOK_SECRET: webhookSecret,
        SESSION_HASH_KEY: randomBytes(32).toString('hex'),
        TWO_FACTOR_KEY: randomBytes(32).toString('hex'),
        BILLING_RETURN_URL: `${site.url}/account`,
        STRIPE_API_BASE: site.stripeUrl,
        STRIPE_JS_URL: `${site.stripeUrl}/v3/pricing-table.js`,
        STRIPE_PRICING_TABLE_ID: 'prctbl_browser',
        STRIPE_PUBLISHABLE_KEY: 'pk_test_browser',
        SMTP_URL: site.mail.url,
        MAIL_FROM: 'Player Hub <noreply@hub.test>',
        SITE_URL: site.url,
        PASSWORD_BREACH_URL: 'off', // never the public range API from a test
      },
      logFile: path.join(logDir, 'server.log'),
    });
    site.processes.push(server);
    site.server = server;
    await waitFor(server, 'server', () => answers(`${site.url}/static/css/main.css`));
  } catch (error) {
    await site.stop();
    throw error;
  }
  return site;
}

// The fake's test controls.
export async function fakeControl(site, method, route, body) {
  const response = await fetch(`${site.stripeUrl}/_test/${route}`, {
    method,
    headers: body ? { 'Content-Type': 'application/json' } : {},
    body: body ? JSON.stringify(body) : undefined,
  });
  const text = await response.text();
  if (!response.ok) throw new Error(`fakestripe ${method} /_test/${route}: ${response.status} ${text}`);
  return text;
}
