// Passkeys through the real pages in Chromium, with its virtual authenticator
// (DevTools protocol WebAuthn) standing in for a phone's: a player adds one
// from the account page, logs out, and signs in with it from the login page
// without a password, offered by the autofill and then by the button, and
// renames and removes it there. The site is reached as http://localhost:PORT, since
// browsers refuse an IP address as a passkey's site.
//
// env: as site.test.mjs.
import assert from 'node:assert/strict';
import { mkdirSync, rmSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { openBrowser } from './lib/browser.mjs';
import { startSite } from './lib/site.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const sourceDir = process.env.SITE_SOURCE_DIR || path.resolve(here, '../..');
const buildDir = process.env.SITE_BUILD_DIR || path.join(sourceDir, 'build');
const artifactsDir = path.join(sourceDir, 'test-artifacts', 'browser-passkeys');

const player = {
  username: `grace${Date.now() % 100000}`,
  password: 'correct horse battery',
  firstname: 'Grace',
  lastname: 'Hopper',
  email: 'grace@example.test',
};

describe('passkeys in a browser', { timeout: 120000 }, () => {
  let site;
  let ui;
  let page;
  let cdp;
  let authenticatorId;

  const pathOf = () => new URL(page.url()).pathname;

  before(async () => {
    rmSync(artifactsDir, { recursive: true, force: true });
    mkdirSync(artifactsDir, { recursive: true });
    site = await startSite({ sourceDir, buildDir, logDir: artifactsDir, host: 'localhost' });
    ui = await openBrowser({ screenshotDir: artifactsDir });
    page = ui.page;
    cdp = await ui.context.newCDPSession(page);
    await cdp.send('WebAuthn.enable');
    ({ authenticatorId } = await cdp.send('WebAuthn.addVirtualAuthenticator', {
      options: {
        protocol: 'ctap2',
        transport: 'internal',
        hasResidentKey: true,
        hasUserVerification: true,
        isUserVerified: true,
      },
    }));
  });

  after(async () => {
    await ui?.close();
    await site?.stop();
  });

  test('a passkey added on the account page signs in from the login page', async () => {
    await page.goto(`${site.url}/register`);
    for (const field of ['username', 'password', 'firstname', 'lastname', 'email']) {
      await page.fill(`#${field}`, player[field]);
    }
    await Promise.all([page.waitForURL(`${site.url}/login`), page.click('#register-submit')]);
    await page.fill('#username', player.username);
    await page.fill('#password', player.password);
    await Promise.all([page.waitForURL(`${site.url}/account`), page.click('#login-submit')]);

    // Added with its name and the current password; the page shows it.
    assert.equal(await page.locator('#passkeys-empty').count(), 1);
    await page.fill('#passkey-name', 'Laptop');
    await page.fill('#passkey-password', player.password);
    await Promise.all([page.waitForEvent('load'), page.click('#passkey-add')]);
    await page.locator('#passkey-list').waitFor();
    assert.equal(await page.locator('#passkey-list .passkey-name').innerText(), 'Laptop');
    assert.equal(await page.locator('#passkey-error').isHidden(), true);
    await ui.screenshot('account-with-passkey');
    const stored = await cdp.send('WebAuthn.getCredentials', { authenticatorId });
    assert.equal(stored.credentials.length, 1);
    assert.equal(stored.credentials[0].isResidentCredential, true);
    assert.equal(stored.credentials[0].rpId, 'localhost');
    assert.deepEqual(await site.db.query('SELECT name FROM passkeys'), ['Laptop']);

    // Signed out, then in again with the passkey alone: the browser's
    // autofill offers it in the name field (conditional mediation), and the
    // virtual authenticator takes that offer at once.
    await page.click('#nav-logout');
    await page.waitForURL(`${site.url}/logout`);
    await Promise.all([page.waitForURL(`${site.url}/account`), page.goto(`${site.url}/login`)]);
    assert.equal(await page.locator('#account-username').innerText(), player.username);
    assert.notEqual(await page.locator('#passkey-list .passkey-last-used').innerText(), 'not used yet');

    // A browser without that autofill: the button.
    await page.click('#nav-logout');
    await page.waitForURL(`${site.url}/logout`);
    await page.addInitScript(() => {
      PublicKeyCredential.isConditionalMediationAvailable = async () => false;
    });
    await page.goto(`${site.url}/login`);
    await page.locator('#passkey-signin-button').waitFor({ state: 'visible' });
    assert.equal(await page.getAttribute('#username', 'autocomplete'), 'username webauthn');
    await ui.screenshot('login-with-passkey-button');
    await Promise.all([page.waitForURL(`${site.url}/account`), page.click('#passkey-signin-button')]);
    assert.equal(pathOf(), '/account');
    assert.equal(await page.locator('#account-username').innerText(), player.username);
    const used = await cdp.send('WebAuthn.getCredentials', { authenticatorId });
    assert.ok(used.credentials[0].signCount >= 2, 'the authenticator signed both sign-ins');
    assert.deepEqual(await site.db.query(`SELECT count(*) FROM security_events WHERE kind = 'passkey_added'`), ['1']);
  });

  test('the account page renames and removes it', async () => {
    const item = page.locator('#passkey-list .passkey');
    await item.locator('input[name="name"]').fill('Work laptop');
    await Promise.all([page.waitForEvent('load'), item.locator('.passkey-rename-submit').click()]);
    assert.equal(await page.locator('#passkey-list .passkey-name').innerText(), 'Work laptop');

    // A wrong password is told on the page and removes nothing.
    await item.locator('input[name="current_password"]').fill('not the password');
    await item.locator('.passkey-remove-submit').click();
    await page.locator('#passkey-error').waitFor({ state: 'visible' });
    assert.equal(await page.locator('#passkey-error').innerText(), 'The current password is incorrect');
    await item.locator('input[name="current_password"]').fill(player.password);
    await Promise.all([page.waitForEvent('load'), item.locator('.passkey-remove-submit').click()]);
    await page.locator('#passkeys-empty').waitFor();
    assert.deepEqual(await site.db.query('SELECT count(*) FROM passkeys'), ['0']);
    assert.deepEqual(ui.pageErrors, []);
  });
});
