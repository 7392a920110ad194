// The order life cycle as a user clicks through it.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  ADMIN, BASE_URL, checkPage, createOrder, expectAccessible, gotoStatus, launch, navigating, openSession, screenshot,
  signIn, withDialog,
} from './lib.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

const HOSTILE = {
  name: "O'Brien & <b>Sons</b>",
  description: 'Rebuild the gearbox\nCheck <script>alert(1)</script> & "seals"',
  phone: '+44 20 7946 0958',
  email: 'obrien@example.com',
  due: '2031-02-28',
};

const rowOf = (page, id) => page.locator('tbody tr', { has: page.locator(`a[href="/orders/${id}"]`) });

test('an order with markup in its text is created, listed, filtered, edited, shown and deleted', async () => {
  const s = await openSession(browser);
  const { page } = s;
  await signIn(page, ADMIN.email, ADMIN.password);

  // The new-order form.
  await page.click('nav a[href="/orders/new"]');
  await checkPage(page, 'New Order');
  assert.equal(await page.locator('main h2').innerText(), 'New Order');
  assert.equal(await page.locator('select[name=status]').count(), 0, 'no status control when creating');
  assert.equal(await page.locator('input[name=due_date]').getAttribute('type'), 'date');
  await screenshot(page, 'order-new');
  await expectAccessible(page, 'new-order form');

  const id = await createOrder(page, HOSTILE);
  assert.equal(page.url(), `${BASE_URL}/orders/${id}`);

  // The list shows the text literally; none of it became markup.
  await page.click('a:has-text("Back to orders")');
  await checkPage(page, 'Orders');
  const row = rowOf(page, id);
  const cells = row.locator('td');
  assert.equal(await cells.count(), 6);
  assert.equal(await cells.nth(0).innerText(), String(id));
  assert.equal(await cells.nth(1).innerText(), `${HOSTILE.name}\n${HOSTILE.phone}`);
  assert.equal(await cells.nth(2).textContent(), HOSTILE.description);
  assert.equal(await cells.nth(3).innerText(), HOSTILE.due);
  assert.equal(await cells.nth(4).innerText(), 'New');
  assert.equal(await cells.nth(5).locator('a').getAttribute('href'), `/orders/${id}/edit`);
  assert.equal(await page.locator('main b, main script').count(), 0, 'no element came from the order text');
  await screenshot(page, 'orders-list');
  await expectAccessible(page, 'order list');

  // Filters: the new order is under "New", not under "In Progress".
  await page.click('main a:text-is("New")');
  assert.equal(page.url(), `${BASE_URL}/?status=new`);
  assert.equal(await rowOf(page, id).count(), 1);
  assert.equal(await page.locator('main a[href="/?status=new"]').evaluate((el) => el.style.fontWeight), 'bold');
  assert.equal(await page.locator('main a[href="/"]').getAttribute('style'), null, '"All" is not bold');
  await expectAccessible(page, 'order list filtered by status');
  await page.click('main a:text-is("In Progress")');
  assert.equal(page.url(), `${BASE_URL}/?status=wip`);
  assert.equal(await rowOf(page, id).count(), 0);

  // Edit: the form comes back filled with exactly what was typed.
  await page.goto(`${BASE_URL}/`);
  await rowOf(page, id).locator('a:text-is("Edit")').click();
  await checkPage(page, 'Edit Order');
  assert.equal(await page.locator('main h2').innerText(), `Edit Order #${id}`);
  assert.equal(await page.inputValue('input[name=customer_name]'), HOSTILE.name);
  assert.equal(await page.inputValue('textarea[name=job_description]'), HOSTILE.description);
  assert.equal(await page.inputValue('input[name=customer_phone]'), HOSTILE.phone);
  assert.equal(await page.inputValue('input[name=customer_email]'), HOSTILE.email);
  assert.equal(await page.inputValue('input[name=due_date]'), HOSTILE.due);
  assert.equal(await page.inputValue('select[name=status]'), 'new');
  await expectAccessible(page, 'order edit form');

  // A status the database refuses brings the form back with the stored
  // values and a message above it.
  await page.locator('select[name=status] option[value=completed]').evaluate((el) => { el.value = 'done'; });
  await page.selectOption('select[name=status]', 'done');
  await navigating(page, () => page.click('button:has-text("Save Changes")'));
  assert.equal(page.url(), `${BASE_URL}/orders/${id}/update`);
  assert.equal(await page.locator('main p', { hasText: 'Failed to update order. Please try again.' }).count(), 1);
  await checkPage(page, 'Edit Order');
  assert.equal(await page.inputValue('select[name=status]'), 'new', 'the stored status, not the posted one');
  await expectAccessible(page, 'order edit form with an error message');

  await page.selectOption('select[name=status]', { label: 'In Progress' });
  await screenshot(page, 'order-edit');
  await Promise.all([page.waitForURL(`${BASE_URL}/orders/${id}`), page.click('button:has-text("Save Changes")')]);

  // The detail page.
  await checkPage(page, `Order #${id}`);
  assert.equal(await page.locator('main h2').innerText(), `Order #${id}`);
  const badge = page.locator('main span.status-wip');
  assert.equal(await badge.innerText(), 'In Progress');
  assert.equal(await badge.evaluate((el) => getComputedStyle(el).backgroundColor), 'rgb(254, 249, 195)');
  assert.equal(await page.locator(`a[href="tel:${HOSTILE.phone}"]`).innerText(), HOSTILE.phone);
  assert.equal(await page.locator(`a[href="mailto:${HOSTILE.email}"]`).innerText(), HOSTILE.email);
  assert.equal(await page.locator('main p', { hasText: "O'Brien" }).first().innerText(), HOSTILE.name);
  assert.equal(await page.locator('main p', { hasText: HOSTILE.due }).count(), 1);
  assert.match(await page.locator('main p', { hasText: /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/ }).innerText(),
    /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/, 'creation time');
  const description = page.locator('main p', { hasText: 'Rebuild the gearbox' });
  assert.equal(await description.evaluate((el) => getComputedStyle(el).whiteSpace), 'pre-wrap');
  assert.equal(await description.innerText(), HOSTILE.description, 'both lines, markup as text');
  const lineHeight = await description.evaluate((el) => parseFloat(getComputedStyle(el).lineHeight));
  const height = await description.evaluate((el) => el.getBoundingClientRect().height);
  assert.ok(height > 1.5 * lineHeight, 'the description is shown on two lines');
  assert.equal(await page.locator('main b, main script').count(), 0);
  assert.equal(await page.locator('main p', { hasText: 'No attachments yet.' }).count(), 1);
  await screenshot(page, 'order-detail');
  await expectAccessible(page, 'order detail without attachments');

  // Now under "In Progress", bold, and no longer under "New".
  await page.goto(`${BASE_URL}/?status=wip`);
  assert.equal(await rowOf(page, id).count(), 1);
  assert.equal(await page.locator('main a[href="/?status=wip"]').evaluate((el) => el.style.fontWeight), 'bold');
  await page.goto(`${BASE_URL}/?status=new`);
  assert.equal(await rowOf(page, id).count(), 0);

  // Deleting after confirming.
  await page.goto(`${BASE_URL}/orders/${id}`);
  const dialog = await withDialog(page, true, () => Promise.all([
    page.waitForURL(`${BASE_URL}/`),
    page.click('button:has-text("Delete Order")'),
  ]));
  assert.deepEqual(dialog, { type: 'confirm', message: 'Delete this order?' });
  assert.equal(await rowOf(page, id).count(), 0);
  s.allowStatus(404);
  assert.equal(await gotoStatus(page, `${BASE_URL}/orders/${id}`), 404);
  await s.close();
});

test('declining the confirmation keeps the order', async () => {
  const s = await openSession(browser);
  const { page } = s;
  await signIn(page, ADMIN.email, ADMIN.password);
  const id = await createOrder(page, { name: 'Keep Me Ltd', description: 'Do not delete' });

  // No phone, e-mail or due date: the detail page shows only the name and "Not set".
  assert.equal(await page.locator('main a[href^="tel:"], main a[href^="mailto:"]').count(), 0);
  assert.equal(await page.locator('main p', { hasText: 'Not set' }).count(), 1);
  assert.equal(await page.locator('main span.status-new').innerText(), 'New');

  const requests = [];
  page.on('request', (r) => { if (r.method() === 'POST') requests.push(r.url()); });
  const dialog = await withDialog(page, false, () => page.click('button:has-text("Delete Order")'));
  assert.deepEqual(dialog, { type: 'confirm', message: 'Delete this order?' });
  await page.waitForTimeout(300); // give a (wrongly) submitted form the chance to show
  assert.deepEqual(requests, [], 'nothing is posted');
  assert.equal(page.url(), `${BASE_URL}/orders/${id}`);

  await page.goto(`${BASE_URL}/`);
  const row = rowOf(page, id);
  assert.equal(await row.count(), 1, 'the order is still listed');
  assert.equal(await row.locator('td').nth(3).innerText(), '—', 'no due date shows a dash');
  await s.close();
});
