// Shared plumbing for the browser tests: one Chromium per test file, a fresh
// context per test, the stylesheet served from the pinned npm package instead
// of the CDN, every other outside request blocked, page errors collected, and
// an accessibility audit of a page at both widths in both colour schemes.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { chromium } from 'playwright-core';

const require = createRequire(import.meta.url);

export const BASE_URL = process.env.BASE_URL;
if (!BASE_URL) throw new Error('BASE_URL is not set (run the tests through run.sh)');
export const SCREENSHOT_DIR = process.env.SCREENSHOT_DIR || path.join(import.meta.dirname, 'screenshots');
mkdirSync(SCREENSHOT_DIR, { recursive: true });

export const ADMIN = { email: 'admin@example.com', password: 'admin-password', name: 'Admin' };

const PICO_URL = 'https://cdn.jsdelivr.net/npm/@picocss/pico@2.0.6/css/pico.min.css';
const PICO_CSS = readFileSync(require.resolve('@picocss/pico/css/pico.min.css'));
const AXE_SOURCE = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

export const DESKTOP = { width: 1280, height: 800 };
export const PHONE = { width: 390, height: 844 };

export async function launch() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: [
      '--headless=new',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

function isLocal(url) {
  const { protocol, hostname } = new URL(url);
  if (protocol === 'data:' || protocol === 'blob:' || protocol === 'about:') return true;
  return hostname === '127.0.0.1' || hostname === 'localhost' || hostname === '[::1]';
}

// A fresh context with its own cookie jar. `problems` collects everything
// that should never happen on a page: script errors, console errors, and
// requests to any host other than the server under test and the stylesheet.
// Tests that expect an error status (403) list it in `allowStatuses`.
export async function openSession(browser) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const problems = [];
  const allowStatuses = new Set();

  await context.route('**/*', async (route) => {
    const url = route.request().url();
    if (url === PICO_URL) {
      await route.fulfill({
        status: 200,
        headers: { 'content-type': 'text/css', 'access-control-allow-origin': '*' },
        body: PICO_CSS,
      });
    } else if (isLocal(url)) {
      await route.continue();
    } else {
      problems.push(`blocked outside request: ${url}`);
      await route.abort('blockedbyclient');
    }
  });

  const watch = (page) => {
    page.on('pageerror', (err) => problems.push(`page error on ${page.url()}: ${err.message}`));
    page.on('console', (msg) => {
      if (msg.type() !== 'error') return;
      const where = msg.location()?.url ?? '';
      if (where.endsWith('/favicon.ico')) return; // the app has no icon; Chromium asks anyway
      const status = /status of (\d{3})/.exec(msg.text());
      if (status && allowStatuses.has(Number(status[1]))) return;
      problems.push(`console error on ${page.url()}: ${msg.text()}`);
    });
  };
  context.on('page', watch);
  const page = await context.newPage();

  return {
    context,
    page,
    problems,
    allowStatus: (code) => allowStatuses.add(code),
    async close() {
      await context.close();
      assert.deepEqual(problems, [], 'no script errors, console errors or outside requests');
    },
  };
}

// Asserts the document title and that the pinned stylesheet applied: the
// browser only uses it when its bytes match the integrity digest of the link.
export async function checkPage(page, title) {
  await page.waitForLoadState('load');
  assert.equal(await page.title(), `${title} — Tarnwick`);
  const styled = await page.evaluate(() => ({
    picoFont: getComputedStyle(document.documentElement).getPropertyValue('--pico-font-family').trim(),
    bodyFont: getComputedStyle(document.body).fontFamily,
    sheets: [...document.styleSheets].filter((s) => s.href && s.href.includes('pico')).length,
  }));
  assert.equal(styled.sheets, 1, 'the Pico stylesheet is loaded');
  assert.notEqual(styled.picoFont, '', 'Pico custom properties are defined');
  assert.match(styled.bodyFont, /system-ui/, 'body font comes from Pico');
}

export async function screenshot(page, name) {
  await page.screenshot({ path: path.join(SCREENSHOT_DIR, `${name}.png`), fullPage: true });
}

// Where signing in leads: the open work.
export const HOME_URL = `${BASE_URL}/?status=open`;

export async function signIn(page, email, password) {
  await page.goto(`${BASE_URL}/login`);
  await page.fill('input[name=email]', email);
  await page.fill('input[name=password]', password);
  await Promise.all([page.waitForURL(HOME_URL), page.click('button[type=submit]')]);
}

// Fails when the page is wider than the window (a table may scroll in its own box).
export async function expectNoSidewaysScroll(page, what) {
  const { scroll, client } = await page.evaluate(() => ({
    scroll: document.documentElement.scrollWidth,
    client: document.documentElement.clientWidth,
  }));
  assert.ok(scroll <= client, `${what}: the page is ${scroll}px wide in a ${client}px window`);
}

// Photos of the page as it is at the desktop and the phone width (where
// nothing may scroll sideways) and on A4 paper; the page is left at the
// desktop width on screen.
export async function photographEverywhere(page, name) {
  await page.setViewportSize(DESKTOP);
  await screenshot(page, `${name}-1280`);
  await page.setViewportSize(PHONE);
  await expectNoSidewaysScroll(page, name);
  await screenshot(page, `${name}-390`);
  await page.emulateMedia({ media: 'print' });
  await page.setViewportSize({ width: 794, height: 1123 }); // A4 at 96 dpi
  await screenshot(page, `${name}-print`);
  await page.emulateMedia({ media: 'screen' });
  await page.setViewportSize(DESKTOP);
}

export async function signOut(page) {
  await Promise.all([page.waitForURL(`${BASE_URL}/login`), page.click('nav form[action="/logout"] button')]);
}

// Opens `url` and returns the HTTP status. Chromium turns an error status
// with an empty body into its own error page and reports the navigation as
// failed, so the status is read off the response instead.
export async function gotoStatus(page, url) {
  const response = page.waitForResponse((r) => r.url() === url && r.request().isNavigationRequest());
  await page.goto(url).catch((err) => {
    if (!/ERR_HTTP_RESPONSE_CODE_FAILURE/.test(err.message)) throw err;
  });
  return (await response).status();
}

// Runs `action` and waits until the page it leads to has loaded; for form
// posts that redirect back to the address the browser is already on.
export async function navigating(page, action) {
  const loaded = page.waitForEvent('framenavigated', (frame) => frame === page.mainFrame());
  await Promise.all([loaded, action()]);
  await page.waitForLoadState('load');
}

// Runs `action` (which triggers a confirm dialog), answers the dialog and
// returns its message.
export async function withDialog(page, accept, action) {
  const seen = new Promise((resolve) => {
    page.once('dialog', async (dialog) => {
      const message = dialog.message();
      const type = dialog.type();
      if (accept) await dialog.accept();
      else await dialog.dismiss();
      resolve({ message, type });
    });
  });
  await action();
  return seen;
}

// Fills and submits the new-order form; returns the new order's id.
export async function createOrder(page, fields) {
  await page.goto(`${BASE_URL}/orders/new`);
  await page.fill('input[name=customer_name]', fields.name);
  await page.fill('textarea[name=job_description]', fields.description);
  if (fields.phone) await page.fill('input[name=customer_phone]', fields.phone);
  if (fields.email) await page.fill('input[name=customer_email]', fields.email);
  if (fields.due) await page.fill('input[name=due_date]', fields.due);
  if (fields.status) await page.selectOption('select[name=initial_status]', fields.status);
  await Promise.all([page.waitForURL(/\/orders\/\d+$/), page.click('button:has-text("Create Order")')]);
  return Number(new URL(page.url()).pathname.split('/').pop());
}

// Violations that are known and reported but cannot be fixed in the page
// markup: each entry names the axe rule, the elements it covers (a CSS
// selector), the colour schemes it occurs in and why it stays, as in
//   { rule: 'color-contrast', selector: '.tw-example', schemes: ['dark'], reason: '...' }
// Everything else axe finds fails the test. Remove an entry once its cause
// is fixed.
export const KNOWN_AXE_VIOLATIONS = [
];

const AXE_TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'];
const SCHEMES = ['light', 'dark'];

// Pico animates colour changes (a new colour scheme, a hover); contrast is
// measured, and colours compared, only once they are over. An endless
// animation, such as a busy indicator, is not waited for.
async function transitionsOver(page) {
  await page.evaluate(() => Promise.all(document.getAnimations()
    .filter((a) => Number.isFinite(a.effect?.getComputedTiming().endTime))
    .map((a) => a.finished.catch(() => {}))));
}

// Runs axe-core on the page as it is now, in one colour scheme, and returns
// its violations minus the known ones, ready to print, and whether it
// measured colour contrast at all.
async function axeViolations(page, scheme, known) {
  await page.emulateMedia({ colorScheme: scheme });
  await transitionsOver(page);
  // Evaluated rather than added as a script element, so that a page with a
  // strict content security policy can be audited too.
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(AXE_SOURCE);
  return page.evaluate(async ({ tags, scheme, known }) => {
    const result = await window.axe.run(document, {
      runOnly: { type: 'tag', values: tags },
      resultTypes: ['violations'],
      elementRef: true,
    });
    const isKnown = (rule, element) => known.some((k) => k.rule === rule && k.schemes.includes(scheme)
      && element instanceof Element && element.matches(k.selector));
    // Every page has text, so a run that measured no contrast at all has
    // gone wrong (no rules selected, the rule switched off).
    const contrastMeasured = [...result.passes, ...result.violations, ...result.incomplete]
      .some((r) => r.id === 'color-contrast');
    const violations = result.violations.map((v) => ({
      id: v.id,
      impact: v.impact,
      help: v.help,
      nodes: v.nodes.filter((n) => !isKnown(v.id, n.element)).map((n) => ({
        target: n.target.join(' '),
        html: n.html,
        summary: n.failureSummary ?? '',
      })),
    })).filter((v) => v.nodes.length > 0);
    return { contrastMeasured, violations };
  }, { tags: AXE_TAGS, scheme, known });
}

// One entry per rule and element; the widths and schemes it failed in are
// listed together rather than repeated.
function describeViolations(label, found) {
  const entries = new Map();
  for (const { where, violations } of found) {
    for (const v of violations) {
      for (const n of v.nodes) {
        const key = `${v.id}\n${n.target}\n${n.summary}`;
        if (!entries.has(key)) entries.set(key, { v, n, where: [] });
        entries.get(key).where.push(where);
      }
    }
  }
  const lines = [];
  for (const { v, n, where } of entries.values()) {
    lines.push(`${label}: ${v.id} (${v.impact}): ${v.help} [${where.join('; ')}]`, `    ${n.target}`, `      ${n.html}`);
    for (const line of n.summary.split('\n').filter((l) => l.trim())) lines.push(`      ${line.trim()}`);
  }
  return lines.join('\n');
}

// Checks the page that is open now against WCAG 2.1 A and AA with axe-core,
// at the desktop and the phone width, each in the light and the dark colour
// scheme (Pico follows the system's), and fails with every violation found.
// Leaves the page at the size and in the scheme it found it.
export async function expectAccessible(page, label) {
  await page.waitForLoadState('load');
  // Contrast is only measured right with the real stylesheets applied.
  const sheets = await page.evaluate(() => [...document.querySelectorAll('link[rel=stylesheet]')]
    .map((link) => ({ href: link.href, loaded: link.sheet !== null })));
  assert.ok(sheets.length > 0, `${label}: the page links a stylesheet`);
  for (const { href, loaded } of sheets) assert.ok(loaded, `${label}: ${href} is applied`);

  const size = page.viewportSize();
  const dark = await page.evaluate(() => matchMedia('(prefers-color-scheme: dark)').matches);
  // The pointer stays where the last click left it; parked in the corner it
  // hovers nothing while the layout changes under it.
  await page.mouse.move(0, 0);
  const found = [];
  try {
    for (const viewport of [DESKTOP, PHONE]) {
      await page.setViewportSize(viewport);
      for (const scheme of SCHEMES) {
        const where = `${viewport.width} px ${scheme}`;
        const { contrastMeasured, violations } = await axeViolations(page, scheme, KNOWN_AXE_VIOLATIONS);
        assert.ok(contrastMeasured, `${label} at ${where}: axe measured colour contrast`);
        if (violations.length) found.push({ where, violations });
      }
    }
  } finally {
    await page.setViewportSize(size);
    await page.emulateMedia({ colorScheme: dark ? 'dark' : 'light' });
    await transitionsOver(page);
  }
  assert.ok(found.length === 0, `accessibility violations (WCAG 2.1 A/AA):\n${describeViolations(label, found)}`);
}
