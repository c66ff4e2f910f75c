// Debian's Chromium, headless, driven by playwright-core. The context lets a
// page reach loopback only: Stripe's own script cannot load offline, and a
// request that left the machine would hang the test.
import path from 'node:path';

let chromium;
try {
  ({ chromium } = await import('playwright-core'));
} catch {
  throw new Error('playwright-core is not installed: run "npm ci" in tests/browser (scripts/setup does)');
}

const chromiumArgs = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

function isLoopback(url) {
  const { protocol, hostname } = new URL(url);
  if (protocol === 'data:' || protocol === 'blob:' || protocol === 'about:') return true;
  return hostname === '127.0.0.1' || hostname === 'localhost' || hostname === '[::1]';
}

// Opens the browser and one page. blocked lists every request that was cut
// off, pageErrors every script error a page raised. Screenshots go to
// screenshotDir, which must exist.
export async function openBrowser({ screenshotDir }) {
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: chromiumArgs,
    timeout: 30000,
  });
  const context = await browser.newContext({ viewport: { width: 1024, height: 768 } });
  const blocked = [];
  await context.route(
    (url) => !isLoopback(url.toString()),
    (route) => {
      blocked.push(route.request().url());
      return route.abort('blockedbyclient');
    },
  );
  const page = await context.newPage();
  const pageErrors = [];
  page.on('pageerror', (error) => pageErrors.push(`${page.url()}: ${error.message}`));
  page.setDefaultTimeout(10000);
  page.setDefaultNavigationTimeout(15000);

  let shots = 0;
  return {
    browser,
    context,
    page,
    blocked,
    pageErrors,
    // Saves the whole page as NN-name.png, numbered in the order taken.
    async screenshot(name) {
      shots += 1;
      const file = path.join(screenshotDir, `${String(shots).padStart(2, '0')}-${name}.png`);
      await page.screenshot({ path: file, fullPage: true });
      return file;
    },
    async close() {
      await browser.close();
    },
  };
}
