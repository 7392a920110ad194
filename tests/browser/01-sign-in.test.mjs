// Signing in from a fresh database: runs first, while there are no orders yet.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { ADMIN, BASE_URL, checkPage, launch, openSession, screenshot } from './lib.mjs';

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

  // The browser itself refuses to send an empty form: the fields are required.
  await page.click('button[type=submit]');
  assert.equal(await page.locator('input[name=email]').evaluate((el) => el.validity.valueMissing), true);
  assert.equal(page.url(), `${BASE_URL}/login`);

  await page.fill('input[name=email]', ADMIN.email);
  await page.fill('input[name=password]', ADMIN.password);
  await Promise.all([page.waitForURL(`${BASE_URL}/`), page.click('button[type=submit]')]);
  await checkPage(page, 'Orders');

  const nav = page.locator('nav');
  assert.equal(await nav.locator('a[href="/"]').innerText(), 'Tarnwick');
  assert.equal(await nav.locator('a[href="/orders/new"]').innerText(), '+ New Order');
  assert.equal(await nav.locator('button').innerText(), `Sign out (${ADMIN.name})`);

  const main = page.locator('main.container');
  assert.equal(await main.locator('h2').innerText(), 'Orders');
  assert.equal(await main.locator('p', { hasText: 'No orders yet.' }).innerText(), 'No orders yet. Create the first one.');
  assert.equal(await main.locator('a', { hasText: 'Create the first one.' }).getAttribute('href'), '/orders/new');
  assert.equal(await main.locator('table').count(), 0, 'no table without orders');
  assert.equal(await main.locator('a[href="/"]').evaluate((el) => el.style.fontWeight), 'bold', '"All" is bold');
  // Pico caps the container well below the 1280 px window.
  const width = await main.evaluate((el) => el.getBoundingClientRect().width);
  assert.ok(width > 600 && width < 1280, `container width ${width}`);
  await screenshot(page, 'orders-empty');

  // Signed in, the sign-in page sends the browser home.
  await page.goto(`${BASE_URL}/login`);
  assert.equal(page.url(), `${BASE_URL}/`);

  await Promise.all([page.waitForURL(`${BASE_URL}/login`), page.click('nav button')]);
  await page.goto(`${BASE_URL}/`);
  assert.equal(page.url(), `${BASE_URL}/login`, 'signed out after "Sign out"');
  await s.close();
});
