// Signing in from a fresh database: runs first, while there are no orders yet.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  ADMIN, BASE_URL, DESKTOP, HOME_URL, KNOWN_AXE_VIOLATIONS, checkPage, expectAccessible, launch, openSession,
  screenshot,
} from './lib.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

test('a visitor is sent to the sign-in page, a wrong password is refused, the right one opens the empty list', async () => {
  const s = await openSession(browser);
  const { page } = s;

  await page.goto(`${BASE_URL}/`);
  assert.equal(page.url(), `${BASE_URL}/login`, 'the guard sends visitors to /login');
  await checkPage(page, 'Sign In');
  assert.equal(await page.locator('input[name=email]').evaluate((el) => el === document.activeElement), true,
    'the e-mail field has the focus');
  await screenshot(page, 'login');
  await expectAccessible(page, 'sign-in page');

  await page.fill('input[name=email]', ADMIN.email);
  await page.fill('input[name=password]', 'not-the-password');
  await Promise.all([page.waitForLoadState('load'), page.click('button[type=submit]')]);
  await page.waitForSelector('text=Invalid email or password.');
  assert.equal(page.url(), `${BASE_URL}/login`);
  assert.equal(await page.inputValue('input[name=email]'), '', 'e-mail field is empty again');
  assert.equal(await page.inputValue('input[name=password]'), '', 'password field is empty again');
  const message = page.locator('main p', { hasText: 'Invalid email or password.' });
  assert.notEqual(await message.evaluate((el) => getComputedStyle(el).color), await page.evaluate(
    () => getComputedStyle(document.body).color), 'the message is coloured, not body text');
  await screenshot(page, 'login-failed');
  await expectAccessible(page, 'sign-in page with its error message');

  // The browser itself refuses to send an empty form: the fields are required.
  await page.click('button[type=submit]');
  assert.equal(await page.locator('input[name=email]').evaluate((el) => el.validity.valueMissing), true);
  assert.equal(page.url(), `${BASE_URL}/login`);

  await page.fill('input[name=email]', ADMIN.email);
  await page.fill('input[name=password]', ADMIN.password);
  // Signing in leads to the open work.
  await Promise.all([page.waitForURL(HOME_URL), page.click('button[type=submit]')]);
  await checkPage(page, 'Orders');

  const nav = page.locator('nav');
  assert.equal(await nav.locator('a[href="/?status=open"]').innerText(), 'Tarnwick');
  assert.equal(await nav.locator('a[href="/orders/new"]').innerText(), '+ New Order');
  assert.equal(await nav.locator('button').innerText(), `Sign out (${ADMIN.name})`);

  const main = page.locator('main.container');
  assert.equal(await main.locator('h2').innerText(), 'Orders');
  assert.equal(await main.locator('p', { hasText: 'No orders yet.' }).innerText(), 'No orders yet. Create the first one.');
  assert.equal(await main.locator('a', { hasText: 'Create the first one.' }).getAttribute('href'), '/orders/new');
  assert.equal(await main.locator('table').count(), 0, 'no table without orders');
  assert.equal(await main.locator('a[href="/?status=open"]').evaluate((el) => el.style.fontWeight), 'bold',
    '"Open" is bold');
  assert.equal(await main.locator('a[href="/"]').innerText(), 'All', 'every order is one click away');
  // Pico caps the container well below the 1280 px window.
  const width = await main.evaluate((el) => el.getBoundingClientRect().width);
  assert.ok(width > 600 && width < 1280, `container width ${width}`);
  await screenshot(page, 'orders-empty');
  await expectAccessible(page, 'empty order list');

  // Signed in, the sign-in page sends the browser home.
  await page.goto(`${BASE_URL}/login`);
  assert.equal(page.url(), HOME_URL);

  await Promise.all([page.waitForURL(`${BASE_URL}/login`), page.click('nav button')]);
  await page.goto(`${BASE_URL}/`);
  assert.equal(page.url(), `${BASE_URL}/login`, 'signed out after "Sign out"');
  await s.close();
});

test('the accessibility audit fails on a contrast fault that only the dark scheme shows, and names it', async () => {
  const s = await openSession(browser);
  const { page } = s;
  await page.goto(`${BASE_URL}/login`);
  await checkPage(page, 'Sign In');
  // Dark grey text: plenty of contrast on Pico's light background, almost
  // none on its dark one.
  await page.evaluate(() => {
    const p = document.createElement('p');
    p.id = 'faint-note';
    p.style.color = '#333333';
    p.textContent = 'Only legible in the light scheme';
    document.querySelector('main').append(p);
  });
  await assert.rejects(expectAccessible(page, 'sign-in page with a faint note'), (err) => {
    assert.match(err.message, /: color-contrast \(serious\): .* \[1280 px dark\]\n/);
    assert.match(err.message, /: color-contrast \(serious\): .* \[390 px dark\]\n/);
    assert.doesNotMatch(err.message, /px light/);
    assert.match(err.message, /insufficient color contrast of 1\.\d+ \(foreground color: #333333/);
    assert.match(err.message, /#faint-note/);
    assert.match(err.message, /<p id="faint-note" style="color: rgb\(51, 51, 51\);">/);
    return true;
  });
  assert.deepEqual(page.viewportSize(), DESKTOP, 'the audit gives the window its size back');
  assert.equal(await page.evaluate(() => matchMedia('(prefers-color-scheme: dark)').matches), false,
    'and the light scheme');

  // A listed exception excuses its rule on its elements in its schemes, and nothing else.
  const exceptions = [
    [{ rule: 'color-contrast', selector: '#faint-note', schemes: ['dark'] }, true],
    [{ rule: 'color-contrast', selector: '#faint-note', schemes: ['light'] }, false],
    [{ rule: 'color-contrast', selector: 'main > h2', schemes: ['light', 'dark'] }, false],
    [{ rule: 'link-name', selector: '#faint-note', schemes: ['light', 'dark'] }, false],
  ];
  for (const [exception, excused] of exceptions) {
    KNOWN_AXE_VIOLATIONS.push({ ...exception, reason: 'under test' });
    try {
      const audit = expectAccessible(page, 'sign-in page with a faint note');
      if (excused) await audit;
      else await assert.rejects(audit, /#faint-note/, JSON.stringify(exception));
    } finally {
      KNOWN_AXE_VIOLATIONS.pop();
    }
  }
  await s.close();
});
