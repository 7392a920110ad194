// Uploading, opening and deleting attachments from the order detail page.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  ADMIN, BASE_URL, checkPage, createOrder, expectAccessible, launch, navigating, openSession, screenshot, signIn,
  withDialog,
} from './lib.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

// A 1x1 red PNG.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==',
  'base64',
);
const TXT = Buffer.from('Quote: 3 hours labour & parts\n');

// Opens an attachment link (it targets a new tab) and returns the new tab
// with the response that filled it.
async function openInNewTab(page, linkText) {
  const context = page.context();
  const [popup, response] = await Promise.all([
    context.waitForEvent('page'),
    context.waitForEvent('response', (r) => r.url().includes('/uploads/')),
    page.click(`main li a:text-is("${linkText}")`),
  ]);
  await popup.waitForLoadState('load');
  return { popup, response };
}

test('files are uploaded from the detail page, listed, opened in a new tab and deleted', async () => {
  const s = await openSession(browser);
  const { page } = s;
  await signIn(page, ADMIN.email, ADMIN.password);
  const id = await createOrder(page, { name: 'Attachment Customer', description: 'Needs photos' });
  await checkPage(page, `Order #${id}`);

  // The file chooser is a real, usable control beside the Upload button.
  const input = page.locator('main form[enctype="multipart/form-data"] input[type=file]');
  const button = page.locator('main form[enctype="multipart/form-data"] button:has-text("Upload")');
  assert.equal(await input.isVisible(), true);
  assert.equal(await button.isVisible(), true);
  const inputBox = await input.boundingBox();
  const buttonBox = await button.boundingBox();
  assert.ok(inputBox.width > 50, `file input is ${inputBox.width}px wide`);
  assert.ok(inputBox.height > 10, `file input is ${inputBox.height}px high`);
  assert.ok(inputBox.x + inputBox.width <= buttonBox.x + 1, 'the file input sits left of the button');
  const overlap = Math.min(inputBox.y + inputBox.height, buttonBox.y + buttonBox.height) - Math.max(inputBox.y, buttonBox.y);
  assert.ok(overlap > 0, 'the file input and the button share a row');
  await screenshot(page, 'attachments-empty');

  // Submitting with no file chosen stores nothing.
  await navigating(page, () => button.click());
  assert.equal(page.url(), `${BASE_URL}/orders/${id}`);
  assert.equal(await page.locator('main p', { hasText: 'No attachments yet.' }).count(), 1);

  const upload = async (name, mimeType, buffer) => {
    await input.setInputFiles({ name, mimeType, buffer });
    await navigating(page, () => button.click());
    assert.equal(page.url(), `${BASE_URL}/orders/${id}`);
  };
  await upload('red dot.png', 'image/png', PNG);
  await upload('quote.txt', 'text/plain', TXT);

  // The names' links (a photo may also have a thumbnail leading to it).
  const links = page.locator('main li a[target=_blank]:not(.tw-thumb)');
  assert.deepEqual(await links.allInnerTexts(), ['red dot.png', 'quote.txt']);
  const hrefs = await links.evaluateAll((as) => as.map((a) => a.getAttribute('href')));
  assert.match(hrefs[0], /^\/uploads\/[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\.png$/);
  assert.match(hrefs[1], /^\/uploads\/[0-9a-f-]{36}\.txt$/);
  assert.equal(await page.locator('main p', { hasText: 'No attachments yet.' }).count(), 0);
  // Each row has a visible red-outlined delete button.
  const deletes = page.locator('main li button:has-text("Delete")');
  assert.equal(await deletes.count(), 2);
  assert.equal(await deletes.first().isVisible(), true);
  await screenshot(page, 'attachments-listed');
  await expectAccessible(page, 'order detail with attachments');

  {
    const { popup, response } = await openInNewTab(page, 'red dot.png');
    assert.equal(response.status(), 200);
    assert.equal(response.headers()['content-type'], 'image/png');
    assert.deepEqual(await response.body(), PNG);
    assert.equal(popup.url(), `${BASE_URL}${hrefs[0]}`);
    assert.equal(await popup.evaluate(() => document.images[0]?.naturalWidth), 1, 'the browser shows the image');
    await popup.close();
  }
  {
    const { popup, response } = await openInNewTab(page, 'quote.txt');
    assert.equal(response.status(), 200);
    assert.equal(response.headers()['content-type'], 'text/plain');
    assert.deepEqual(await response.body(), TXT);
    assert.equal((await popup.evaluate(() => document.body.innerText)).trimEnd(), TXT.toString().trimEnd(),
      'the browser shows the text');
    await popup.close();
  }

  // Declining keeps the file; confirming removes it and its address.
  const pngRow = page.locator('main li', { hasText: 'red dot.png' });
  const declined = await withDialog(page, false, () => pngRow.locator('button').click());
  assert.deepEqual(declined, { type: 'confirm', message: 'Delete this attachment?' });
  assert.equal(await links.count(), 2);
  const accepted = await withDialog(page, true, () => navigating(page, () => pngRow.locator('button').click()));
  assert.deepEqual(accepted, { type: 'confirm', message: 'Delete this attachment?' });
  assert.equal(page.url(), `${BASE_URL}/orders/${id}`);
  assert.deepEqual(await links.allInnerTexts(), ['quote.txt']);
  const removed = await page.request.get(`${BASE_URL}${hrefs[0]}`);
  assert.equal(removed.status(), 404, 'the deleted file is no longer served');
  const kept = await page.request.get(`${BASE_URL}${hrefs[1]}`);
  assert.equal(kept.status(), 200);
  await screenshot(page, 'attachments-after-delete');
  await s.close();
});
