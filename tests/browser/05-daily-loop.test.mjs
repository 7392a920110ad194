// The daily loop of the workshop as a person does it: find an order, see what
// is late, move it on, print its job sheet; on a desktop, on a phone and on
// paper. Every page is photographed at both widths and in print.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import {
  ADMIN, BASE_URL, DESKTOP, PHONE, SCREENSHOT_DIR, checkPage, createOrder, expectAccessible, launch, navigating,
  openSession, screenshot, signIn,
} from './lib.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

// The server's "today" is its local date; this process shares its TZ.
function isoDate(offsetDays) {
  const d = new Date();
  d.setDate(d.getDate() + offsetDays);
  const pad = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

// Whole days since `iso` (a local date): a run that crosses midnight sees
// every mark a day later than the orders it made before it.
function daysSince(iso) {
  const [y, m, d] = iso.split('-').map(Number);
  const [ny, nm, nd] = isoDate(0).split('-').map(Number);
  return Math.round((Date.UTC(ny, nm - 1, nd) - Date.UTC(y, m - 1, d)) / 86400000);
}
const lateMarkText = () => `overdue ${daysSince(LATE.due)} d`;
const todayMarkText = (madeOn) => (daysSince(madeOn) === 0 ? 'today' : `overdue ${daysSince(madeOn)} d`);

const rowOf = (page, id) => page.locator('tbody tr', { has: page.locator(`a[href="/orders/${id}"]`) });
const listedIds = (page) => page.locator('tbody tr td:first-child a').allInnerTexts().then((t) => t.map(Number));

async function search(page, text) {
  await page.fill('input[name=q]', text);
  await navigating(page, () => page.press('input[name=q]', 'Enter'));
}

async function noSidewaysScroll(page, what) {
  const { scroll, client } = await page.evaluate(() => ({
    scroll: document.documentElement.scrollWidth,
    client: document.documentElement.clientWidth,
  }));
  assert.ok(scroll <= client, `${what}: the page is ${scroll}px wide in a ${client}px window`);
}

// A photo at the desktop and the phone width; the phone one also proves
// that nothing scrolls sideways.
async function photograph(page, name) {
  await page.setViewportSize(DESKTOP);
  await screenshot(page, `${name}-1280`);
  await page.setViewportSize(PHONE);
  await noSidewaysScroll(page, name);
  await screenshot(page, `${name}-390`);
  await page.setViewportSize(DESKTOP);
}

async function photographPrint(page, name) {
  await page.emulateMedia({ media: 'print' });
  await page.setViewportSize({ width: 794, height: 1123 }); // A4 at 96 dpi
  await screenshot(page, `${name}-print`);
  await page.emulateMedia({ media: 'screen' });
  await page.setViewportSize(DESKTOP);
}

let late;
let dueToday;
let dueTodayOn;  // the day it was made, due that day
let soon;
let walkIn;
const STAMP = Date.now().toString(36);
const LATE = {
  name: `M\u00dcLLER Werkstatt ${STAMP}`,
  description: 'Replace the clutch cable and adjust the rear derailleur; the customer also asks for new brake pads '
    + 'front and rear, and a check of the wheel bearings. Keep the old parts in the box.',
  phone: '+49 30 555 0199',
  email: `mueller.${STAMP}@example.de`,
  due: isoDate(-6),
};

test('search by name, phone and e-mail; an order number opens the order', async () => {
  const s = await openSession(browser);
  const { page } = s;
  await signIn(page, ADMIN.email, ADMIN.password);

  late = await createOrder(page, LATE);
  dueTodayOn = isoDate(0);
  dueToday = await createOrder(page, { name: `Today Tina ${STAMP}`, description: 'Wheel truing', due: dueTodayOn });
  soon = await createOrder(page, { name: `Soon Sam ${STAMP}`, description: 'Chain', due: isoDate(3), phone: '0711 42' });
  walkIn = await createOrder(page, {
    name: `Walk-in ${STAMP}`, description: 'Puncture while you wait', status: 'wip',
  });

  await page.goto(`${BASE_URL}/`);
  await checkPage(page, 'Orders');
  assert.equal(await page.locator('label[for=order-search]').innerText(), 'Search orders');
  const cases = [
    [`m\u00fcller werkstatt ${STAMP}`, [late]], // case folded, with the accent
    ['555 0199', [late]], // phone
    [`MUELLER.${STAMP}@`, [late]], // e-mail
    [STAMP, null], // all four, in the list's order
  ];
  for (const [text, ids] of cases) {
    await search(page, text);
    assert.equal(new URL(page.url()).searchParams.get('q'), text);
    const listed = await listedIds(page);
    if (ids) assert.deepEqual(listed, ids, text);
    else assert.deepEqual([...listed].sort(), [late, dueToday, soon, walkIn].sort(), text);
    const count = await page.locator('main p.tw-count').innerText();
    assert.match(count, /^\d+ orders? match/, text);
  }
  await photograph(page, 'orders-search');
  await expectAccessible(page, 'search results');

  await search(page, 'nothing-like-this-anywhere');
  assert.match(await page.locator('main p.tw-count').innerText(), /^No orders match/);
  assert.equal(await page.locator('main table').count(), 0);
  await expectAccessible(page, 'search without results');
  await page.click('main a:text-is("Clear search")');
  assert.equal(page.url(), `${BASE_URL}/`);

  await search(page, `#${late}`);
  assert.equal(page.url(), `${BASE_URL}/orders/${late}`);
  await page.goto(`${BASE_URL}/`);
  await search(page, String(soon));
  assert.equal(page.url(), `${BASE_URL}/orders/${soon}`);
  await s.close();
});

test('the open view puts the latest work first and marks late and due-today orders', async () => {
  const s = await openSession(browser);
  const { page } = s;
  await signIn(page, ADMIN.email, ADMIN.password);

  await page.click('main a:text-is("Open")');
  assert.equal(page.url(), `${BASE_URL}/?status=open`);
  await checkPage(page, 'Orders');
  assert.equal(await page.locator('main a[href="/?status=open"]').evaluate((el) => getComputedStyle(el).fontWeight), '700');
  const ids = await listedIds(page);
  const at = (id) => ids.indexOf(id);
  assert.ok(at(late) >= 0 && at(late) < at(dueToday) && at(dueToday) < at(soon) && at(soon) < at(walkIn),
    `late, today, soon, then undated: ${ids}`);

  const lateMark = rowOf(page, late).locator('.tw-mark');
  assert.equal(await lateMark.innerText(), lateMarkText());
  assert.equal(await lateMark.evaluate((el) => getComputedStyle(el).color), 'rgb(185, 28, 28)');
  assert.equal(await rowOf(page, dueToday).locator('.tw-mark').innerText(), todayMarkText(dueTodayOn));
  assert.equal(await rowOf(page, soon).locator('.tw-mark').count(), 0);
  assert.equal(await lateMark.evaluate((el) => getComputedStyle(el.parentElement).whiteSpace), 'nowrap');
  await photograph(page, 'orders-open');
  await photographPrint(page, 'orders-open');
  await expectAccessible(page, 'open view with lateness marks');

  // Search inside the open view keeps it.
  await search(page, STAMP);
  assert.equal(new URL(page.url()).searchParams.get('status'), 'open');
  assert.deepEqual(await listedIds(page), [late, dueToday, soon, walkIn]);

  // The detail page carries the mark too.
  await page.goto(`${BASE_URL}/orders/${late}`);
  assert.equal(await page.locator('main .tw-mark').innerText(), lateMarkText());
  await s.close();
});

test('status buttons move an order on in one click each', async () => {
  const s = await openSession(browser);
  const { page } = s;
  await signIn(page, ADMIN.email, ADMIN.password);
  await page.goto(`${BASE_URL}/orders/${late}`);
  await checkPage(page, `Order #${late}`);

  const badge = () => page.locator('main span[class^="status-"]').innerText();
  const buttons = () => page.locator('main .tw-actions button').allInnerTexts();
  assert.equal(await badge(), 'New');
  assert.deepEqual(await buttons(), ['Start work', 'Mark completed']);
  await photograph(page, 'order-detail');
  await photographPrint(page, 'order-detail');
  await expectAccessible(page, 'order detail with status buttons and a lateness mark');

  await navigating(page, () => page.click('main button:text-is("Start work")'));
  assert.equal(page.url(), `${BASE_URL}/orders/${late}`);
  assert.equal(await badge(), 'In Progress');
  assert.deepEqual(await buttons(), ['Mark completed']);

  await navigating(page, () => page.click('main button:text-is("Mark completed")'));
  assert.equal(await badge(), 'Completed');
  assert.deepEqual(await buttons(), ['Reopen']);
  await expectAccessible(page, 'detail of a completed order');
  assert.equal(await page.locator('main .tw-mark').count(), 0, 'done work is never late');

  await navigating(page, () => page.click('main button:text-is("Reopen")'));
  assert.equal(await badge(), 'In Progress');

  // The walk-in job started in progress from the new-order form.
  await page.goto(`${BASE_URL}/orders/${walkIn}`);
  assert.equal(await badge(), 'In Progress');
  await s.close();
});

test('the job sheet fits one A4 page', async () => {
  const s = await openSession(browser);
  const { page } = s;
  await signIn(page, ADMIN.email, ADMIN.password);
  await page.goto(`${BASE_URL}/orders/${late}`);
  await page.click('main a:text-is("Print job sheet")');
  assert.equal(page.url(), `${BASE_URL}/orders/${late}/print`);
  assert.equal(await page.title(), `Job sheet #${late} — Tarnwick`);
  const text = await page.locator('body').innerText();
  for (const part of [`#${late}`, LATE.name, LATE.phone, LATE.email, 'In Progress', LATE.due, 'Received by',
    'Customer signature', 'Created by', 'Admin', 'Printed']) {
    assert.ok(text.includes(part), `the sheet shows ${part}`);
  }
  await photograph(page, 'job-sheet');
  await photographPrint(page, 'job-sheet');
  await expectAccessible(page, 'job sheet');

  await page.emulateMedia({ media: 'print' });
  assert.equal(await page.locator('.tw-screen-only').evaluate((el) => getComputedStyle(el).display), 'none');
  for (const format of ['A4', 'Letter']) {
    const pdf = await page.pdf({ format, printBackground: true });
    writeFileSync(path.join(SCREENSHOT_DIR, `job-sheet-${format}.pdf`), pdf);
    const pages = (pdf.toString('latin1').match(/\/Type\s*\/Page(?![s\w])/g) || []).length;
    assert.equal(pages, 1, `${format}: one page`);
  }
  await s.close();
});

test('on a phone every page fits the screen and the list is compact', async () => {
  const s = await openSession(browser);
  const { page } = s;
  await signIn(page, ADMIN.email, ADMIN.password);
  await page.setViewportSize(PHONE);

  await page.goto(`${BASE_URL}/`);
  // One line: every item of the navigation shares one horizontal band.
  const nav = await page.locator('nav li').evaluateAll((items) => items.map((li) => {
    const r = li.getBoundingClientRect();
    return { top: r.top, bottom: r.bottom };
  }));
  assert.ok(Math.max(...nav.map((r) => r.top)) < Math.min(...nav.map((r) => r.bottom)),
    `the navigation is one line: ${JSON.stringify(nav)}`);
  const description = rowOf(page, late).locator('td').nth(2);
  assert.equal(await description.evaluate((el) => getComputedStyle(el).webkitLineClamp), '2');
  const lineHeight = await description.evaluate((el) => parseFloat(getComputedStyle(el).lineHeight));
  const height = await description.evaluate((el) => el.getBoundingClientRect().height);
  assert.ok(height <= 2.2 * lineHeight, `the description is clipped to two lines (${height}px)`);
  assert.equal(await rowOf(page, soon).locator('a[href^="tel:"]').getAttribute('href'), 'tel:0711 42');
  assert.equal(await page.locator('main thead').evaluate((el) => getComputedStyle(el).display), 'none');
  await page.setViewportSize(DESKTOP);

  // Every page once more at both widths, photographed.
  const pages = [
    ['/', 'orders-list', 'Orders'],
    ['/orders/new', 'order-new', 'New Order'],
    [`/orders/${late}/edit`, 'order-edit', 'Edit Order'],
    [`/orders/${dueToday}`, 'order-detail-today', `Order #${dueToday}`],
    ['/admin/users', 'users-list', 'Users'],
    ['/admin/users/new', 'user-new', 'New User'],
  ];
  for (const [url, name, title] of pages) {
    await page.goto(`${BASE_URL}${url}`);
    await checkPage(page, title);
    await photograph(page, name);
  }
  await photographPrint(page, 'users-list');
  await page.goto(`${BASE_URL}/`);
  await photographPrint(page, 'orders-list');

  const fresh = await openSession(browser);
  await fresh.page.goto(`${BASE_URL}/login`);
  await photograph(fresh.page, 'sign-in');
  await fresh.close();
  await s.close();
});

test('the frame mended: red delete buttons, aligned controls, a visible focus ring, password hints', async () => {
  const s = await openSession(browser);
  const { page } = s;
  await signIn(page, ADMIN.email, ADMIN.password);

  await page.goto(`${BASE_URL}/orders/${late}`);
  const del = page.locator('main button:text-is("Delete Order")');
  const style = await del.evaluate((el) => {
    const cs = getComputedStyle(el);
    return { color: cs.color, border: cs.borderTopColor, background: cs.backgroundColor };
  });
  assert.equal(style.color, 'rgb(185, 28, 28)', 'red text');
  assert.equal(style.border, 'rgb(185, 28, 28)', 'red border');
  assert.equal(style.background, 'rgba(0, 0, 0, 0)', 'no fill');

  // Sign-out on the line of the links: the same vertical centre.
  const centre = (loc) => loc.evaluate((el) => { const r = el.getBoundingClientRect(); return r.top + r.height / 2; });
  const linkCentre = await centre(page.locator('nav a[href="/orders/new"]'));
  const buttonCentre = await centre(page.locator('nav button'));
  assert.ok(Math.abs(linkCentre - buttonCentre) <= 2, `sign-out ${buttonCentre} vs links ${linkCentre}`);

  // Keyboard focus shows a 2px solid ring away from the control.
  await page.goto(`${BASE_URL}/`);
  await page.keyboard.press('Tab');
  const ring = await page.evaluate(() => {
    const cs = getComputedStyle(document.activeElement);
    return { style: cs.outlineStyle, width: cs.outlineWidth, offset: cs.outlineOffset, tag: document.activeElement.tagName };
  });
  assert.deepEqual({ style: ring.style, width: ring.width, offset: ring.offset }, { style: 'solid', width: '2px', offset: '2px' },
    `focus on ${ring.tag}`);

  // Save and Cancel at one height.
  await page.goto(`${BASE_URL}/orders/${late}/edit`);
  const h = (sel) => page.locator(sel).evaluate((el) => el.getBoundingClientRect().height);
  const save = await h('main button:text-is("Save Changes")');
  const cancel = await h('main a:text-is("Cancel")');
  assert.ok(Math.abs(save - cancel) < 1, `Save ${save}px, Cancel ${cancel}px`);

  // The user table: red delete buttons there too, and the action cell is a table cell with the row border.
  await page.goto(`${BASE_URL}/admin/users`);
  const cell = page.locator('tbody tr td:last-child').first();
  assert.equal(await cell.evaluate((el) => getComputedStyle(el).display), 'table-cell');
  assert.notEqual(await cell.evaluate((el) => getComputedStyle(el).borderBottomStyle), 'none');
  const userDelete = page.locator('tbody button.danger');
  if (await userDelete.count()) {
    assert.equal(await userDelete.first().evaluate((el) => getComputedStyle(el).color), 'rgb(185, 28, 28)');
  }

  await page.goto(`${BASE_URL}/admin/users/new`);
  assert.equal(await page.locator('input[name=password]').getAttribute('autocomplete'), 'new-password');
  const anonymous = await openSession(browser);
  await anonymous.page.goto(`${BASE_URL}/login`);
  assert.equal(await anonymous.page.locator('input[name=email]').getAttribute('autocomplete'), 'username');
  assert.equal(await anonymous.page.locator('input[name=password]').getAttribute('autocomplete'), 'current-password');
  await anonymous.close();
  await s.close();
});
