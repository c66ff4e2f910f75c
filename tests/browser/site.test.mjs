// A player's whole journey through the real pages in Chromium: register,
// log in, look at the account, subscribe (a plan chosen in the fake Stripe's
// pricing table and paid at its checkout, the event delivered to the
// webhook), visit the billing portal, log out and in again, change the
// password, forget it and set a new one through the link in the mail, make
// the next payment fail in the billing portal (the failure shown on the home
// page and mailed), cancel
// the plan in the billing portal (its event delivered to the webhook), sign
// out everywhere (a second browser signed out with it), turn on two-factor
// sign-in and log in with a code typed from the app, delete the account;
// and a name guessed too often is refused. One browser session carries its
// cookie from step to step, so the steps run in order and each starts where
// the previous one left the page.
//
// env: SITE_BUILD_DIR (the server and fakestripe binaries), SITE_SOURCE_DIR
// (repository root: ui/, static/, db/schema.sql; screenshots go to its
// test-artifacts/browser/), TEST_PG_ADMIN_DSN (else a private PostgreSQL is
// started), CHROMIUM (default /usr/bin/chromium).
import assert from 'node:assert/strict';
import { createHmac } from 'node:crypto';
import { mkdirSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { openBrowser } from './lib/browser.mjs';
import { fakeControl, startSite } from './lib/site.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const sourceDir = process.env.SITE_SOURCE_DIR || path.resolve(here, '../..');
const buildDir = process.env.SITE_BUILD_DIR || path.join(sourceDir, 'build');
const artifactsDir = path.join(sourceDir, 'test-artifacts', 'browser');

// RFC 4648 base32 to bytes, and the 6-digit code of a secret at a 30-second
// step (RFC 6238): what the player's authenticator app computes.
function base32Bytes(text) {
  const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567';
  let bits = '';
  for (const c of text.replace(/[\s=]/g, '')) bits += alphabet.indexOf(c).toString(2).padStart(5, '0');
  const bytes = [];
  for (let i = 0; i + 8 <= bits.length; i += 8) bytes.push(parseInt(bits.slice(i, i + 8), 2));
  return Buffer.from(bytes);
}
function totp(secret, step) {
  const counter = Buffer.alloc(8);
  counter.writeBigUInt64BE(BigInt(step));
  const mac = createHmac('sha1', secret).update(counter).digest();
  const offset = mac[mac.length - 1] & 15;
  return String((mac.readUInt32BE(offset) & 0x7fffffff) % 1000000).padStart(6, '0');
}
const nowStep = () => Math.floor(Date.now() / 30000);

const player = {
  username: `ada${Date.now() % 100000}`,
  password: 'correct horse battery',
  firstname: 'Ada',
  lastname: 'Lovelace',
  email: 'ada@example.test',
};

describe('the site in a browser', { timeout: 180000 }, () => {
  let site;
  let ui;
  let page;
  let shot;

  const pathOf = () => new URL(page.url()).pathname;
  const text = (selector) => page.locator(selector).innerText();

  async function logIn(username, password) {
    await page.goto(`${site.url}/login`);
    await page.fill('#username', username);
    await page.fill('#password', password);
    await Promise.all([page.waitForLoadState('load'), page.click('#login-submit')]);
  }

  // The player signed in in another browser context (its own cookies); its page.
  async function signedInPage(context) {
    const other = await context.newPage();
    await other.goto(`${site.url}/login`);
    await other.fill('#username', player.username);
    await other.fill('#password', player.password);
    await Promise.all([other.waitForURL(`${site.url}/account`), other.click('#login-submit')]);
    return other;
  }

  // The newest mail with the subject once count of them are stored, and the link to path in it.
  async function mailWith(subject, count, linkPath) {
    const pick = () => site.mail.messages().filter((m) => m.includes(`\r\nSubject: ${subject}\r\n`));
    const deadline = Date.now() + 30000;
    while (pick().length < count && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
    const mail = pick()[count - 1];
    assert.ok(mail, `mail "${subject}" number ${count}`);
    const link = mail.match(new RegExp(`^(http://\\S+${linkPath.replace('?', '\\?')}[A-Za-z0-9_-]{43})\r$`, 'm'))?.[1];
    return { mail, link };
  }

  // The account's Stripe customer, as the fake knows it.
  async function customerOf(email) {
    const customers = JSON.parse(await fakeControl(site, 'GET', 'customers'));
    return Object.values(customers).find((c) => c.email === email);
  }

  before(async () => {
    rmSync(artifactsDir, { recursive: true, force: true });
    mkdirSync(artifactsDir, { recursive: true });
    site = await startSite({ sourceDir, buildDir, logDir: artifactsDir });
    ui = await openBrowser({ screenshotDir: artifactsDir });
    page = ui.page;
    shot = ui.screenshot;
  });

  after(async () => {
    await ui?.close();
    await site?.stop();
  });

  test('registration shows the server\'s messages beside the fields', async () => {
    await page.goto(`${site.url}/register`);
    await shot('register');
    // The browser's own checks (required, minlength) would stop these
    // values before they reach the server; the server must check them too.
    // Which values break which rule is the validation's unit table; here one
    // case shows both fields' messages where the player sees them.
    const cases = [
      {
        username: '   ',
        password: 'seven77',
        errors: { username: 'This field cannot be blank', password: 'This field is too short (the minimum is 8 characters)' },
      },
    ];
    for (const c of cases) {
      await page.goto(`${site.url}/register`);
      await page.locator('#register-form').evaluate((form) => {
        form.noValidate = true;
        form.querySelector('#username').removeAttribute('maxlength');
      });
      await page.fill('#username', c.username);
      await page.fill('#password', c.password);
      await Promise.all([page.waitForLoadState('load'), page.click('#register-submit')]);
      assert.equal(pathOf(), '/register');
      for (const [field, message] of Object.entries(c.errors)) {
        assert.equal(await text(`#${field}-error`), message, `${field} of ${JSON.stringify(c)}`);
        assert.equal(await page.getAttribute(`#${field}`, 'aria-invalid'), 'true');
      }
    }
    await shot('register-errors');
    assert.deepEqual(await site.db.query('SELECT count(*) FROM accounts'), ['0']);
  });

  test('the browser itself refuses an empty registration', async () => {
    await page.goto(`${site.url}/register`);
    let posted = false;
    page.on('request', (request) => {
      if (request.method() === 'POST') posted = true;
    });
    // The browser fires "invalid" when its checks stop a submission.
    await page.locator('#username').evaluate((input) => {
      window.refusedByBrowser = new Promise((resolve) => input.addEventListener('invalid', () => resolve(true), { once: true }));
    });
    await page.click('#register-submit');
    assert.equal(await page.evaluate(() => window.refusedByBrowser), true);
    page.removeAllListeners('request');
    assert.equal(posted, false);
    assert.equal(await page.locator('#username').evaluate((input) => input.validity.valueMissing), true);
  });

  test('a valid registration leads to the login page', async () => {
    await page.goto(`${site.url}/register`);
    for (const field of ['username', 'password', 'firstname', 'lastname', 'email']) {
      await page.fill(`#${field}`, player[field]);
    }
    await Promise.all([page.waitForURL(`${site.url}/login`), page.click('#register-submit')]);
    await page.locator('#login-form').waitFor();
    assert.equal(await page.locator('#nav-login').count(), 1, 'registering does not log in');
    await shot('login');
    const rows = await site.db.query(`SELECT username, firstname, lastname, email, stripe_id <> '' FROM accounts`);
    assert.deepEqual(rows, [`${player.username}|Ada|Lovelace|ada@example.test|t`]);
  });

  test('a wrong password gets only the generic message', async () => {
    await logIn(player.username, 'not the password');
    assert.equal(pathOf(), '/login');
    assert.equal(await text('#generic-error'), 'Email or Password is incorrect');
    assert.equal(await page.locator('#username-error, #password-error').count(), 0);
    await shot('login-refused');
  });

  test('logging in shows the account page', async () => {
    await logIn(player.username, player.password);
    assert.equal(pathOf(), '/account');
    assert.equal(await text('#account-username'), player.username);
    assert.equal(await text('#account-firstname'), player.firstname);
    assert.equal(await text('#account-lastname'), player.lastname);
    assert.equal(await text('#account-email'), player.email);
    const created = await text('#account-created');
    const match = created.match(/^(\d{4}-\d\d-\d\d) (\d\d:\d\d:\d\d) \+0000 UTC$/);
    assert.ok(match, `member since: ${created}`);
    const age = Date.now() - Date.parse(`${match[1]}T${match[2]}Z`);
    assert.ok(age > -60000 && age < 600000, `account created ${age} ms ago`);
    assert.equal(await page.locator('#nav-logout').count(), 1);
    assert.equal(await page.locator('#nav-login').count(), 0);
    await shot('account');
  });

  test('the address is confirmed with the button the mailed link opens', async () => {
    assert.match(await text('#email-status'), /not confirmed/);
    const { mail, link } = await mailWith('Confirm your e-mail address', 1, '/verify?token=');
    assert.match(mail, new RegExp(`^To: ${player.email}\r$`, 'm'));
    assert.ok(link?.startsWith(`${site.url}/verify?token=`), mail);
    await page.goto(link);
    await shot('verify-button');
    assert.equal(await page.locator('#verify-submit').innerText(), 'Confirm this address');
    assert.deepEqual(await site.db.query('SELECT email_confirmed IS NULL FROM accounts'), ['t'], 'opening the link changes nothing');
    await Promise.all([page.waitForLoadState('load'), page.click('#verify-submit')]);
    assert.equal(await text('#verify-done'), `Your e-mail address ${player.email} is confirmed.`);
    await page.goto(`${site.url}/account`);
    assert.match(await text('#email-status'), /is confirmed/);
    assert.equal(await page.locator('#verify-again-form').count(), 0);
    await shot('account-email-confirmed');
  });

  test('the home page shows no subscription yet', async () => {
    await page.goto(`${site.url}/`);
    assert.match(await text('#greeting'), /Welcome back,\s+Ada!/);
    assert.equal(await text('#subscription-status'), 'none');
    await shot('home-no-subscription');
  });

  test('the subscription page shows the plans of the pricing table', async () => {
    await fakeControl(site, 'DELETE', 'calls');
    await page.click('#subscribe-link');
    await page.waitForURL(`${site.url}/subscribe`);
    const table = page.locator('stripe-pricing-table');
    assert.equal(await table.count(), 1);
    const secret = await table.getAttribute('customer-session-client-secret');
    assert.match(secret, /^cuss_secret_\w+$/);
    assert.equal(await page.locator('#pricing-unavailable').count(), 0);
    // The table's script, from STRIPE_JS_URL, drew both plans.
    assert.deepEqual(await table.locator('button').allInnerTexts(), ['Subscribe', 'Subscribe']);
    assert.match(await text('stripe-pricing-table'), /Monthly[\s\S]*Yearly/);

    // The secret is the one opened for this player's own Stripe customer.
    const customer = await customerOf(player.email);
    const calls = JSON.parse(await fakeControl(site, 'GET', 'calls'));
    const sessions = calls.filter((c) => c.method === 'POST' && c.path === '/v1/customer_sessions');
    assert.equal(sessions.length, 1);
    assert.equal(sessions[0].form.customer, customer.id);
    assert.equal(sessions[0].form['components[pricing_table][enabled]'], 'true');
    assert.deepEqual(ui.blocked, [], 'nothing asked for beyond the machine');
    await shot('subscribe');
  });

  test('subscribing and paying at the checkout makes the subscription active', async () => {
    await Promise.all([
      page.waitForURL((url) => url.toString().startsWith(`${site.stripeUrl}/checkout/`)),
      page.click('#subscribe-price_monthly'),
    ]);
    assert.equal(await text('#plan'), 'Monthly, $5.00 per month');
    await page.fill('#card-number', '4242 4242 4242 4242');
    await page.fill('#card-expiry', '12 / 34');
    await page.fill('#card-cvc', '123');
    await shot('checkout');
    // "Pay" answers once the event is delivered to the site's webhook.
    await Promise.all([page.waitForURL(`${site.url}/account`), page.click('#pay')]);
    assert.equal(await text('#account-username'), player.username);
    assert.deepEqual(await site.db.query('SELECT status FROM subscriptions'), ['active']);

    await Promise.all([page.waitForURL(`${site.url}/`), page.click('#nav-home')]);
    assert.equal(await text('#subscription-status'), 'active');
    assert.equal(await page.locator('#subscribe-link').count(), 0);
    await shot('home-active');
  });

  test('manage billing leads to the portal and back to the account', async () => {
    await page.click('#manage-billing-link');
    await page.waitForURL((url) => url.toString().startsWith(`${site.stripeUrl}/portal/`));
    assert.equal(await page.locator('h1').innerText(), 'Billing portal (test)');
    const customer = await customerOf(player.email);
    assert.match(await page.locator('body').innerText(), new RegExp(`Customer: ${customer.id}`));
    await shot('billing-portal');
    await Promise.all([page.waitForURL(`${site.url}/account`), page.click('#return')]);
    assert.equal(await text('#account-username'), player.username);
  });

  test('logging out signs the player out', async () => {
    await page.click('#nav-logout');
    await page.waitForURL(`${site.url}/logout`);
    assert.equal(await text('#username'), player.username);
    await shot('logout');
    await Promise.all([page.waitForURL(`${site.url}/`), page.click('#logout-submit')]);
    assert.equal(await text('#greeting'), 'Welcome, player!');
    assert.equal(await page.locator('#nav-login').count(), 1);
    assert.equal(await page.locator('#subscription-status').count(), 0);
    await shot('home-signed-out');
  });

  test('logging in again restores the account and its subscription', async () => {
    await logIn(player.username, player.password);
    assert.equal(pathOf(), '/account');
    await page.goto(`${site.url}/`);
    assert.equal(await text('#subscription-status'), 'active');
  });

  test('changing the password on the account page confirms it once', async () => {
    await page.goto(`${site.url}/account`);
    const changed = 'battery staple horse';
    await page.fill('#current-password', 'not the password');
    await page.fill('#new-password', changed);
    await Promise.all([page.waitForLoadState('load'), page.click('#change-password-submit')]);
    assert.equal(await text('#current-password-error'), 'The current password is incorrect');
    await shot('change-password-refused');

    await page.fill('#current-password', player.password);
    await page.fill('#new-password', changed);
    await Promise.all([page.waitForURL(`${site.url}/account`), page.click('#change-password-submit')]);
    assert.equal(await text('#notice'), 'Your password was changed.');
    await shot('change-password-done');
    await page.reload();
    assert.equal(await page.locator('#notice').count(), 0, 'the confirmation shows once');
    player.password = changed;
  });

  test('a new address is confirmed from its own link, and the names are edited', async () => {
    await page.goto(`${site.url}/account`);
    const changed = 'ada.new@example.test';
    await page.fill('#change-email', changed);
    await page.fill('#change-email-password', player.password);
    await Promise.all([page.waitForURL(`${site.url}/account`), page.click('#change-email-submit')]);
    assert.equal(await text('#email-pending'), 'Waiting for confirmation of a…@example.test');
    assert.equal(await text('#account-email'), player.email, 'nothing changes before the link is used');
    await shot('account-email-pending');
    const { mail, link } = await mailWith('Confirm your new e-mail address', 1, '/verify?token=');
    assert.match(mail, new RegExp(`^To: ${changed}\r$`, 'm'));
    await page.goto(link);
    await Promise.all([page.waitForLoadState('load'), page.click('#verify-submit')]);
    assert.equal(await text('#verify-done'), `Your e-mail address ${changed} is confirmed.`);
    const { mail: notice } = await mailWith('Your e-mail address was changed', 1, '/forgot');
    assert.match(notice, new RegExp(`^To: ${player.email}\r$`, 'm'));
    await page.goto(`${site.url}/account`);
    assert.equal(await text('#account-email'), changed);
    assert.equal(await page.locator('#email-pending').count(), 0);
    assert.equal((await customerOf(changed))?.email, changed);
    player.email = changed;

    assert.equal(await page.inputValue('#change-firstname'), player.firstname);
    await page.fill('#change-firstname', 'Augusta Ada');
    await page.fill('#change-lastname', 'King');
    await Promise.all([page.waitForURL(`${site.url}/account`), page.click('#change-names-submit')]);
    assert.equal(await text('#notice'), 'Your names were changed.');
    assert.equal(await text('#account-firstname'), 'Augusta Ada');
    assert.equal(await text('#account-lastname'), 'King');
    assert.equal((await customerOf(changed))?.name, 'Augusta Ada King');
    await shot('account-names-changed');
    player.firstname = 'Augusta Ada';
    player.lastname = 'King';
  });

  test('a forgotten password is set anew through the link in the mail', async () => {
    await page.goto(`${site.url}/logout`);
    await Promise.all([page.waitForURL(`${site.url}/`), page.click('#logout-submit')]);
    await page.goto(`${site.url}/login`);
    await Promise.all([page.waitForURL(`${site.url}/forgot`), page.click('#forgot-link')]);
    await page.fill('#username', player.username);
    await Promise.all([page.waitForLoadState('load'), page.click('#forgot-submit')]);
    assert.equal(await text('#notice'), 'If this account exists, we sent a link to its e-mail address');
    await shot('forgot-sent');

    const { mail, link } = await mailWith('Reset your password', 1, '/reset?token=');
    assert.match(mail, new RegExp(`^To: ${player.email}\r$`, 'm'));
    assert.ok(link?.startsWith(`${site.url}/reset?token=`), mail);

    await page.goto(link);
    const renewed = 'a brand new password';
    await page.fill('#password', renewed);
    await shot('reset-form');
    await Promise.all([page.waitForURL(`${site.url}/login`), page.click('#reset-submit')]);
    await logIn(player.username, renewed);
    assert.equal(pathOf(), '/account');
    assert.equal(await text('#account-username'), player.username);
    player.password = renewed;

    // The link worked once.
    await page.goto(link);
    assert.equal(await text('#link-closed'), 'This link has expired or was already used');
    assert.equal(await page.locator('#reset-form').count(), 0);
    await shot('reset-link-closed');
  });

  test('a payment that fails in the portal is said on the home page, whose link opens the portal', async () => {
    await Promise.all([page.waitForURL(`${site.url}/`), page.click('#nav-home')]);
    await page.click('#manage-billing-link');
    await page.waitForURL((url) => url.toString().startsWith(`${site.stripeUrl}/portal/`));
    // The portal answers once its events are delivered to the site's webhook.
    await Promise.all([page.waitForLoadState('load'), page.click('#fail-next-payment')]);
    assert.equal(await text('#notice'), 'The next payment failed.');
    assert.deepEqual(await site.db.query('SELECT status FROM subscriptions'), ['past_due']);

    await Promise.all([page.waitForURL(`${site.url}/account`), page.click('#return')]);
    await Promise.all([page.waitForURL(`${site.url}/`), page.click('#nav-home')]);
    assert.equal(
      await text('#plan-text'),
      'Your last payment failed. Update your payment method in Manage billing to keep your plan.',
    );
    assert.equal(await page.locator('#plan-text').getAttribute('role'), 'alert');
    // Without a grace the plan stops counting at once.
    assert.equal(await text('#subscription-status'), 'none');
    await shot('home-payment-failed');
    const [mail] = await site.mail.waitForSubject('Your payment failed');
    assert.match(mail, /the payment of 5\.00 USD for your plan "1 × Monthly \(at \$5\.00 \/ month\)" failed/);
    assert.match(mail, new RegExp(`^${site.url}/managebilling\r$`, 'm'));

    await page.click('#manage-billing-link');
    await page.waitForURL((url) => url.toString().startsWith(`${site.stripeUrl}/portal/`));
    assert.equal(await page.locator('h1').innerText(), 'Billing portal (test)');
    await Promise.all([page.waitForURL(`${site.url}/account`), page.click('#return')]);
  });

  test('canceling the plan in the portal takes the subscription off the home page', async () => {
    await Promise.all([page.waitForURL(`${site.url}/`), page.click('#nav-home')]);
    await page.click('#manage-billing-link');
    await page.waitForURL((url) => url.toString().startsWith(`${site.stripeUrl}/portal/`));
    await shot('billing-portal-before-cancel');
    // The portal answers once its event is delivered to the site's webhook.
    await Promise.all([page.waitForLoadState('load'), page.click('#cancel')]);
    assert.equal(await text('#notice'), 'Your plan was canceled.');
    await shot('billing-portal-canceled');
    assert.deepEqual(await site.db.query('SELECT status FROM subscriptions'), ['canceled']);

    await Promise.all([page.waitForURL(`${site.url}/account`), page.click('#return')]);
    await Promise.all([page.waitForURL(`${site.url}/`), page.click('#nav-home')]);
    assert.equal(await text('#subscription-status'), 'none');
    assert.equal(await page.locator('#manage-billing-link').count(), 0);
    assert.equal(await page.locator('#subscribe-link').count(), 1);
    assert.doesNotMatch(await text('#home'), /Thanks for supporting the game/);
    await shot('home-after-cancel');
  });

  test('a session ended from the list of another browser is signed out', async () => {
    const other = await ui.browser.newContext();
    try {
      const otherPage = await signedInPage(other);

      await page.goto(`${site.url}/account`);
      const sessions = page.locator('#session-list .session');
      assert.ok((await sessions.count()) >= 2, 'both browsers are listed');
      assert.equal(await page.locator('#session-list .session-current').count(), 1);
      assert.match(await text('#session-list .session-current'), /this browser/);
      const before = await sessions.count();
      await shot('account-sessions');
      // The other browser signed in last: its session is the first with a button.
      await Promise.all([
        page.waitForURL(`${site.url}/account`),
        page.locator('#session-list .end-session-submit').first().click(),
      ]);
      assert.equal(await sessions.count(), before - 1);

      await otherPage.goto(`${site.url}/account`);
      assert.equal(new URL(otherPage.url()).pathname, '/login', 'the other browser is signed out');
      await page.goto(`${site.url}/account`);
      assert.equal(pathOf(), '/account', 'this browser stays signed in');
    } finally {
      await other.close();
    }
  });

  test('signing out everywhere ends the session in another browser too', async () => {
    // A second browser (its own cookies) signed into the same account.
    const other = await ui.browser.newContext();
    try {
      const otherPage = await signedInPage(other);

      await page.goto(`${site.url}/account`);
      await shot('account-sign-out-everywhere');
      await Promise.all([page.waitForURL(`${site.url}/login`), page.click('#logout-everywhere-submit')]);
      await page.goto(`${site.url}/account`);
      assert.equal(pathOf(), '/login', 'this browser is signed out');

      await otherPage.goto(`${site.url}/account`);
      assert.equal(new URL(otherPage.url()).pathname, '/login', 'the other browser is signed out');
    } finally {
      await other.close();
    }
    await logIn(player.username, player.password);
    assert.equal(pathOf(), '/account');
  });

  test('two-factor sign-in is turned on from the QR page and then asked for at login', async () => {
    await page.goto(`${site.url}/account`);
    assert.match(await text('#two-factor-status'), /off/);
    await Promise.all([page.waitForURL(`${site.url}/twofactor`), page.click('#two-factor-on')]);
    // The QR code is drawn, and the key is there to type as a person would.
    const qr = page.locator('#two-factor-qr');
    assert.ok(await qr.isVisible(), 'the QR code is visible');
    const box = await qr.boundingBox();
    assert.ok(box.width >= 200 && box.height >= 200, `the QR code is large enough to scan: ${JSON.stringify(box)}`);
    await shot('two-factor-setup');
    const href = await page.locator('#two-factor-link').getAttribute('href');
    assert.match(href, /^otpauth:\/\/totp\/Player%20Hub:[^?]+\?secret=[A-Z2-7]+&issuer=Player%20Hub&algorithm=SHA1&digits=6&period=30$/);
    const secret = base32Bytes(await text('#two-factor-secret'));
    assert.equal(secret.length, 20);
    const step = nowStep();
    await page.locator('#current-password').fill(player.password);
    await page.locator('#code').pressSequentially(totp(secret, step));
    await Promise.all([page.waitForLoadState('load'), page.click('#two-factor-submit')]);
    const codes = await page.locator('#recovery-codes code').allInnerTexts();
    assert.equal(codes.length, 10);
    await shot('two-factor-recovery-codes');

    // Logging in now takes the password, then a code from the app.
    await page.goto(`${site.url}/logout`);
    await Promise.all([page.waitForURL(`${site.url}/`), page.click('#logout-submit')]);
    await logIn(player.username, player.password);
    assert.equal(pathOf(), '/logincode');
    await page.locator('#code').pressSequentially('000000');
    await Promise.all([page.waitForLoadState('load'), page.click('#login-code-submit')]);
    assert.match(await text('#code-error'), /That code is not right/);
    await page.locator('#code').pressSequentially(totp(secret, step + 1));
    await Promise.all([page.waitForURL(`${site.url}/account`), page.click('#login-code-submit')]);
    assert.match(await text('#two-factor-status'), /on/);
    assert.equal(await text('#recovery-codes-left'), '10');
    await shot('account-two-factor-on');

    // Turned off again with the password and a recovery code, for the steps after this one.
    await page.fill('#two-factor-password', player.password);
    await page.fill('#two-factor-code', codes[0]);
    await Promise.all([page.waitForURL(`${site.url}/account`), page.click('#two-factor-off')]);
    assert.match(await text('#notice'), /Two-factor sign-in is off/);
  });

  test('the account page lists the recent security activity, newest first', async () => {
    await page.goto(`${site.url}/account`);
    const events = page.locator('#security-activity-list .activity-event');
    const whats = await page.locator('#security-activity-list .activity-what').allInnerTexts();
    // Among what came before: the password change, then two-factor sign-in
    // turned on, then the sign-in with its code (the password change had
    // ended the mark of this browser).
    const at = (what) => whats.indexOf(what);
    assert.ok(at('Two-factor sign-in turned on') >= 0, whats.join(', '));
    assert.ok(at('Password changed') > at('Two-factor sign-in turned on'), whats.join(', '));
    assert.ok(at('Sign-in from a new browser') >= 0 && at('Sign-in from a new browser') < at('Two-factor sign-in turned on'), whats.join(', '));
    assert.equal(whats[0], 'Two-factor sign-in turned off');
    const first = events.first();
    assert.equal(await first.locator('.activity-browser').innerText(), 'Chrome on Linux');
    assert.equal(await first.locator('.activity-address').innerText(), '127.0.0.1');
    assert.match(await first.locator('.activity-when').innerText(), /^\w+day, \d{1,2} \w+ \d{4}, \d\d:\d\d UTC$/);
    assert.ok(!(await text('#security-activity')).includes('Mozilla'), 'never the raw User-Agent');
    await shot('account-security-activity');
  });

  test('"Download your data" saves the account as a JSON file named after it', async () => {
    await page.goto(`${site.url}/account`);
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#export-link')]);
    assert.equal(download.suggestedFilename(), `player-hub-data-${player.username}.json`);
    const chunks = [];
    for await (const chunk of await download.createReadStream()) chunks.push(chunk);
    const data = JSON.parse(Buffer.concat(chunks).toString('utf8'));
    assert.equal(data.format, 'player-hub-data/1');
    assert.equal(data.account.username, player.username);
    assert.equal(data.security_events[0].what, 'Two-factor sign-in turned off');
    assert.ok(!('password' in data.account));
    assert.equal(pathOf(), '/account', 'the page stays where it was');
  });

  test('a page from another origin cannot post the deletion form', async () => {
    // Same address, another port: to the browser the same site, so the
    // session cookie goes along and only the server's origin check stops it.
    const attacker = createServer((request, response) => {
      response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      response.end(
        `<!DOCTYPE html><form id="f" method="post" action="${site.url}/deleteaccount">` +
          '<input type="hidden" name="confirm" value="on"></form>' +
          "<script>document.getElementById('f').submit();</script>",
      );
    });
    await new Promise((resolve) => attacker.listen(0, '127.0.0.1', resolve));
    const attackerUrl = `http://127.0.0.1:${attacker.address().port}`;
    try {
      const answered = page.waitForResponse((r) => r.url() === `${site.url}/deleteaccount`);
      await page.goto(`${attackerUrl}/`);
      const response = await answered;
      assert.equal(response.status(), 403);
      const sent = await response.request().allHeaders();
      assert.match(sent.cookie ?? '', /(^|; )id=/, 'the session cookie went along');
    } finally {
      attacker.close();
    }
    const refusal = `Refused cross-site POST /deleteaccount from ${attackerUrl}`;
    assert.ok(site.server.output.includes(refusal), site.server.output);
    assert.deepEqual(await site.db.query('SELECT count(*) FROM accounts'), ['1']);
    assert.notEqual(await customerOf(player.email), undefined, 'the Stripe customer remains');
    await page.goto(`${site.url}/account`);
    assert.equal(await text('#account-username'), player.username);
  });

  test('deleting the account needs the box ticked and the dialog accepted', async () => {
    await page.goto(`${site.url}/account`);
    const logStart = site.server.output.length;
    const dialogs = [];
    const posts = [];
    page.on('request', (request) => {
      if (request.method() === 'POST') posts.push(new URL(request.url()).pathname);
    });

    // Unticked: the form does not even ask; the browser reports the box.
    page.on('dialog', (dialog) => {
      dialogs.push(dialog.message());
      return dialogs.length === 1 ? dialog.dismiss() : dialog.accept();
    });
    await page.locator('#confirm-delete').evaluate((box) => {
      window.deleteRefused = new Promise((resolve) => box.addEventListener('invalid', () => resolve(true), { once: true }));
    });
    await page.click('#delete-account-submit');
    assert.equal(await page.evaluate(() => window.deleteRefused), true);
    assert.deepEqual(dialogs, []);
    assert.equal(pathOf(), '/account');

    // Ticked but dismissed: nothing is sent (the only POST, counted below, is
    // the accepted one).
    await page.check('#confirm-delete');
    const asked = page.waitForEvent('dialog');
    await page.click('#delete-account-submit');
    await asked.catch(() => {});
    await page.evaluate(() => document.readyState); // the submit handler has returned
    assert.equal(dialogs.length, 1, `no confirmation asked; script errors: ${ui.pageErrors.join('; ')}`);
    assert.match(dialogs[0], /Delete your account/);
    assert.equal(pathOf(), '/account');
    assert.deepEqual(await site.db.query('SELECT count(*) FROM accounts'), ['1']);
    await shot('account-delete-ticked');

    // Accepted: the account goes and the player is signed out.
    await Promise.all([page.waitForURL(`${site.url}/`), page.click('#delete-account-submit')]);
    page.removeAllListeners('dialog');
    page.removeAllListeners('request');
    assert.equal(dialogs.length, 2);
    assert.deepEqual(posts, ['/deleteaccount'], 'only the accepted confirmation posted the form');
    const deletions = site.server.output
      .slice(logStart)
      .split('\n')
      .filter((line) => line.endsWith(' POST /deleteaccount'));
    assert.equal(deletions.length, 1, site.server.output);
    assert.equal(await text('#greeting'), 'Welcome, player!');
    assert.equal(await page.locator('#nav-login').count(), 1);
    assert.deepEqual(await site.db.query('SELECT count(*) FROM accounts'), ['0']);
    assert.deepEqual(await site.db.query('SELECT count(*) FROM subscriptions'), ['0']);
    assert.equal(await customerOf(player.email), undefined, 'the Stripe customer is deleted too');
    await shot('home-after-delete');

    await logIn(player.username, player.password);
    assert.equal(await text('#generic-error'), 'Email or Password is incorrect');
  });

  test('a signed-out visitor is sent from the account page to the login page', async () => {
    await page.goto(`${site.url}/account`);
    assert.equal(pathOf(), '/login');
    assert.equal(await page.locator('#login-form').count(), 1);
    await shot('gate-login');
  });

  test('a name guessed too often is refused with the time to wait', async () => {
    const guessed = `${player.username}x`;
    for (let i = 0; i < 5; i++) {
      await logIn(guessed, `wrong password ${i}`);
      assert.equal(await text('#generic-error'), 'Email or Password is incorrect');
    }
    const [answer] = await Promise.all([
      page.waitForResponse((r) => r.request().method() === 'POST' && new URL(r.url()).pathname === '/login'),
      logIn(guessed, 'wrong password 5'),
    ]);
    assert.equal(answer.status(), 429);
    assert.match(answer.headers()['retry-after'], /^\d+$/);
    assert.equal(pathOf(), '/login');
    assert.equal(await text('#generic-error'), 'Too many failed attempts. Try again in 15 minutes.');
    assert.equal(await page.locator('#login-form').count(), 1, 'the form stays for a later try');
    await shot('login-throttled');
  });
});
