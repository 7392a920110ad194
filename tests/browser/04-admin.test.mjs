// User administration, and what a plain user may not see.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  ADMIN, BASE_URL, HOME_URL, checkPage, createOrder, expectAccessible, gotoStatus, launch, navigating, openSession,
  photographEverywhere, screenshot, signIn, signOut, withDialog,
} from './lib.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

const OBRIEN = { name: "O'Brien & Co", email: 'obrien.co@example.com', password: 'correct horse battery' };
const TEMP = { name: 'Temp <Helper>', email: 'temp@example.com', password: 'temporary-pass' };

const userRow = (page, email) => page.locator('tbody tr', { has: page.locator(`td:text-is("${email}")`) });

async function createUser(page, user, role) {
  await page.goto(`${BASE_URL}/admin/users`);
  await page.click('main a:has-text("+ New User")');
  await checkPage(page, 'New User');
  await page.fill('input[name=name]', user.name);
  await page.fill('input[name=email]', user.email);
  await page.selectOption('select[name=role]', role);
  await page.fill('input[name=password]', user.password);
  await Promise.all([page.waitForURL(`${BASE_URL}/admin/users`), page.click('button:has-text("Create User")')]);
}

test('an administrator manages accounts; a plain user has no way in', async () => {
  const s = await openSession(browser);
  const { page } = s;
  await signIn(page, ADMIN.email, ADMIN.password);

  // The "Users" link leads to the list, where the own row has no delete button.
  const usersLink = page.locator('nav a[href="/admin/users"]');
  assert.equal(await usersLink.innerText(), 'Users');
  await usersLink.click();
  await checkPage(page, 'Users');
  const own = userRow(page, ADMIN.email);
  assert.deepEqual((await own.locator('td').allInnerTexts()).slice(0, 3), [ADMIN.name, ADMIN.email, 'admin']);
  assert.match(await own.locator('td').nth(3).innerText(), /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);
  assert.equal(await own.locator('button').count(), 0, 'no delete button on the own row');

  // The new-user form, then an account whose name would break naive markup or script.
  await page.click('main a:has-text("+ New User")');
  assert.equal(await page.inputValue('select[name=role]'), 'user', '"User" is preselected');
  await screenshot(page, 'user-new');
  await expectAccessible(page, 'new-user form');
  await createUser(page, OBRIEN, 'user');
  const row = userRow(page, OBRIEN.email);
  assert.deepEqual((await row.locator('td').allInnerTexts()).slice(0, 3), [OBRIEN.name, OBRIEN.email, 'user']);
  await screenshot(page, 'users-list');
  await expectAccessible(page, 'user list');

  // A second account with the same e-mail address is refused above an empty form.
  await page.click('main a:has-text("+ New User")');
  await page.fill('input[name=name]', 'Second O\'Brien');
  await page.fill('input[name=email]', OBRIEN.email);
  await page.fill('input[name=password]', 'another password');
  await navigating(page, () => page.click('button:has-text("Create User")'));
  await checkPage(page, 'New User');
  assert.equal(await page.locator('main p', { hasText: 'Failed to create user. Email may already be in use.' }).count(), 1);
  assert.equal(await page.inputValue('input[name=email]'), '', 'the form is empty again');
  await expectAccessible(page, 'new-user form with an error message');
  await page.goto(`${BASE_URL}/admin/users`);
  assert.equal(await userRow(page, OBRIEN.email).count(), 1, 'still one account with that address');

  // The confirmation names the user exactly; declining keeps the account.
  const declined = await withDialog(page, false, () => row.locator('button:has-text("Delete")').click());
  assert.deepEqual(declined, { type: 'confirm', message: `Delete user ${OBRIEN.name}?` });
  await page.reload();
  assert.equal(await userRow(page, OBRIEN.email).count(), 1, 'still there after declining');

  // As that user: no "Users" link, and the administration answers 403.
  await signOut(page);
  await signIn(page, OBRIEN.email, OBRIEN.password);
  await checkPage(page, 'Orders');
  assert.equal(await page.locator('nav button').innerText(), `Sign out (${OBRIEN.name})`);
  assert.equal(await page.locator('nav a[href="/admin/users"]').count(), 0, 'no "Users" link for a plain user');
  await screenshot(page, 'orders-as-user');
  s.allowStatus(403);
  assert.equal(await gotoStatus(page, `${BASE_URL}/admin/users`), 403);
  await screenshot(page, 'admin-refused');
  // Orders are open to every user; this one now has an order to its name.
  await createOrder(page, { name: 'Placed by a plain user', description: 'Anything' });
  await signOut(page);

  // Back as the administrator: promote the user.
  await signIn(page, ADMIN.email, ADMIN.password);
  await page.goto(`${BASE_URL}/admin/users`);
  await userRow(page, OBRIEN.email).locator('a:has-text("Edit")').click();
  await checkPage(page, 'Edit User');
  assert.equal(await page.inputValue('input[name=name]'), OBRIEN.name);
  assert.equal(await page.inputValue('input[name=email]'), OBRIEN.email);
  assert.equal(await page.inputValue('select[name=role]'), 'user');
  assert.equal(await page.inputValue('input[name=password]'), '', 'the password is never prefilled');
  await page.selectOption('select[name=role]', { label: 'Admin' });
  await screenshot(page, 'user-edit');
  await expectAccessible(page, 'user edit form');
  await Promise.all([page.waitForURL(`${BASE_URL}/admin/users`), page.click('button:has-text("Save Changes")')]);
  assert.equal(await userRow(page, OBRIEN.email).locator('td').nth(2).innerText(), 'admin');

  // An account that created an order cannot go; the list says so.
  const blocked = await withDialog(page, true, () => navigating(page,
    () => userRow(page, OBRIEN.email).locator('button:has-text("Delete")').click()));
  assert.equal(blocked.message, `Delete user ${OBRIEN.name}?`);
  assert.match(page.url(), /\/admin\/users\?refused=\d+$/);
  assert.equal(await page.locator('main p.tw-notice').innerText(),
    `${OBRIEN.name} has orders and cannot be deleted \u2014 lock the account instead`);
  assert.equal(await userRow(page, OBRIEN.email).count(), 1, 'a user with orders stays');

  // An account without orders is deleted after confirming.
  await createUser(page, TEMP, 'user');
  const gone = await withDialog(page, true, () => navigating(page,
    () => userRow(page, TEMP.email).locator('button:has-text("Delete")').click()));
  assert.deepEqual(gone, { type: 'confirm', message: `Delete user ${TEMP.name}?` });
  assert.equal(page.url(), `${BASE_URL}/admin/users`);
  assert.equal(await userRow(page, TEMP.email).count(), 0, 'the user without orders is gone');
  await screenshot(page, 'users-after-delete');

  // The promoted user now sees the "Users" link.
  await signOut(page);
  await signIn(page, OBRIEN.email, OBRIEN.password);
  assert.equal(await page.locator('nav a[href="/admin/users"]').count(), 1);
  await s.close();
});

const LEAVER = { name: "Lee O'Leaver", email: 'leaver@example.com', password: 'leaving-soon' };

test('a leaver is locked out at once, cannot be deleted, and a new password lets them back', async () => {
  const s = await openSession(browser);
  const { page } = s;
  await signIn(page, ADMIN.email, ADMIN.password);
  await createUser(page, LEAVER, 'user');

  // The leaver, signed in elsewhere, has an order to their name.
  const theirs = await openSession(browser);
  await signIn(theirs.page, LEAVER.email, LEAVER.password);
  await createOrder(theirs.page, { name: 'Left behind', description: 'A job the leaver took in' });

  await page.goto(`${BASE_URL}/admin/users`);
  const row = userRow(page, LEAVER.email);
  const declined = await withDialog(page, false, () => row.locator('button:has-text("Lock out")').click());
  assert.deepEqual(declined, { type: 'confirm', message: `Lock out ${LEAVER.name}?` });
  await page.reload();
  assert.equal(await row.locator('.tw-locked').count(), 0, 'declining locks nothing');
  await withDialog(page, true, () => navigating(page, () => row.locator('button:has-text("Lock out")').click()));
  assert.equal(page.url(), `${BASE_URL}/admin/users`);
  assert.equal(await row.locator('.tw-locked').innerText(), 'locked');
  assert.match(await row.locator('.tw-lock-detail').innerText(), /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d by Admin$/);
  assert.equal(await row.locator('button:has-text("Lock out")').count(), 0, 'a locked account offers no second lock');

  // Their browser is out on its next click, and their password no longer works.
  await theirs.page.reload();
  assert.equal(theirs.page.url(), `${BASE_URL}/login`);
  await theirs.page.fill('input[name=email]', LEAVER.email);
  await theirs.page.fill('input[name=password]', LEAVER.password);
  await navigating(theirs.page, () => theirs.page.click('button[type=submit]'));
  assert.equal(await theirs.page.locator('main p', { hasText: 'Invalid email or password.' }).count(), 1);

  // Deleting is refused because of the order, and the list says so.
  await withDialog(page, true, () => navigating(page, () => row.locator('button:has-text("Delete")').click()));
  assert.match(page.url(), /\/admin\/users\?refused=\d+$/);
  assert.equal(await page.locator('main p.tw-notice').innerText(),
    `${LEAVER.name} has orders and cannot be deleted \u2014 lock the account instead`);
  assert.equal(await row.count(), 1);
  await photographEverywhere(page, 'users-locked');
  // On paper the state is there, the buttons are not.
  await page.emulateMedia({ media: 'print' });
  assert.equal(await row.locator('.tw-locked').isVisible(), true);
  assert.equal(await row.locator('button').first().isVisible(), false);
  await page.emulateMedia({ media: 'screen' });
  await expectAccessible(page, 'user list with a locked account and a refused delete');

  // The edit form says how to open the account again; a new password does.
  await row.locator('a:has-text("Edit")').click();
  await checkPage(page, 'Edit User');
  assert.equal(await page.locator('main p.tw-notice').innerText(),
    'This account is locked out: it cannot sign in. A new password unlocks it.');
  await screenshot(page, 'user-edit-locked');
  await expectAccessible(page, 'edit form of a locked account');
  await page.fill('input[name=password]', 'back-again');
  await Promise.all([page.waitForURL(`${BASE_URL}/admin/users`), page.click('button:has-text("Save Changes")')]);
  assert.equal(await userRow(page, LEAVER.email).locator('.tw-locked').count(), 0);
  await signIn(theirs.page, LEAVER.email, 'back-again');
  assert.equal(theirs.page.url(), HOME_URL);

  await theirs.close();
  await s.close();
});
