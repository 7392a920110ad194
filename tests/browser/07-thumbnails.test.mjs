// Photos on the detail page: after an upload the list shows each photo's
// thumbnail in a fixed box beside its name, leading to the photo, at desktop
// and phone widths and on paper; other files keep their plain row. The
// upload label tells phone users what to expect.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { deflateSync } from 'node:zlib';
import {
  ADMIN, BASE_URL, DESKTOP, PHONE, checkPage, createOrder, expectAccessible, launch, navigating, openSession,
  screenshot, signIn,
} from './lib.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

function crc32(bytes) {
  let crc = 0xffffffff;
  for (const b of bytes) {
    crc ^= b;
    for (let k = 0; k < 8; k++) crc = (crc >>> 1) ^ (0xedb88320 & -(crc & 1));
  }
  return (crc ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

// An RGB PNG: an orange top over a dark blue bottom, like a photo of a part
// on a bench.
function photo(width, height) {
  const rows = [];
  for (let y = 0; y < height; y++) {
    const row = Buffer.alloc(1 + width * 3);
    const [r, g, b] = y < height / 2 ? [230, 120, 20] : [20, 40, 110];
    for (let x = 0; x < width; x++) row.set([r, g, b], 1 + x * 3);
    rows.push(row);
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header), chunk('IDAT', deflateSync(Buffer.concat(rows))), chunk('IEND', Buffer.alloc(0)),
  ]);
}

// Reloads the detail page until `count` thumbnails have arrived (they are
// made after the upload's answer) and every one has loaded.
async function thumbnailsArrived(page, count) {
  const until = Date.now() + 20_000;
  for (;;) {
    const shown = await page.locator('main li a.tw-thumb img').count();
    if (shown >= count) break;
    assert.ok(Date.now() < until, `${shown} of ${count} thumbnails after 20 s`);
    await new Promise((r) => setTimeout(r, 100));
    await page.reload();
  }
  await page.waitForFunction(() => [...document.querySelectorAll('main li img')].every((i) => i.complete && i.naturalWidth > 0));
}

test('photos show thumbnails beside their names at both widths and in print; the label tells about mobile data', async () => {
  const s = await openSession(browser);
  const { page } = s;
  await signIn(page, ADMIN.email, ADMIN.password);
  const id = await createOrder(page, { name: 'Thumbnail Customer', description: 'Scratch on the left door' });
  await checkPage(page, `Order #${id}`);

  // The chooser offers images (a phone's camera) without refusing other files.
  const input = page.locator('main form[enctype="multipart/form-data"] input[type=file]');
  const accept = (await input.getAttribute('accept')).split(',');
  assert.ok(accept.includes('image/*'), `accept: ${accept}`);
  assert.ok(accept.includes('*/*'), `accept: ${accept}`);
  assert.match(await page.locator('main form label').innerText(), /Large photos take a while to send over mobile data\./);

  await input.setInputFiles([
    { name: 'left door.png', mimeType: 'image/png', buffer: photo(1200, 900) },
    { name: 'invoice.pdf', mimeType: 'application/pdf', buffer: Buffer.from('%PDF-1.4\n%%EOF\n') },
    { name: 'serial plate.png', mimeType: 'image/png', buffer: photo(300, 800) },
  ]);
  await navigating(page, () => page.locator('main form button:has-text("Upload")').click());
  assert.equal(page.url(), `${BASE_URL}/orders/${id}`);
  await thumbnailsArrived(page, 2);

  const rows = page.locator('main ul li');
  assert.equal(await rows.count(), 3);
  const thumbs = page.locator('main li a.tw-thumb img');
  const shown = await thumbs.evaluateAll((imgs) => imgs.map((i) => ({
    alt: i.alt, loading: i.loading, width: i.getAttribute('width'), height: i.getAttribute('height'),
    natural: [i.naturalWidth, i.naturalHeight], link: i.closest('a').getAttribute('href'),
    name: i.closest('li').querySelector('a:not(.tw-thumb)').getAttribute('href'),
  })));
  assert.deepEqual(shown.map((t) => t.alt), ['left door.png', 'serial plate.png']);
  for (const t of shown) {
    assert.equal(t.loading, 'lazy');
    assert.deepEqual(t.natural, [Number(t.width), Number(t.height)], 'width and height are the file\'s own');
    assert.equal(t.link, t.name, 'the thumbnail leads to the photo, as its name does');
  }
  assert.deepEqual(shown.map((t) => t.natural), [[320, 240], [120, 320]]);
  assert.equal(await rows.nth(1).locator('img').count(), 0, 'the PDF keeps its plain row');

  for (const viewport of [DESKTOP, PHONE]) {
    await page.setViewportSize(viewport);
    const label = viewport === DESKTOP ? 'desktop' : 'phone';
    const boxes = await thumbs.evaluateAll((imgs) => imgs.map((i) => i.getBoundingClientRect().toJSON()));
    for (const b of boxes) {
      assert.ok(Math.abs(b.width - b.height) < 1 && b.width >= 64 && b.width <= 128, `${label}: a square box ${JSON.stringify(b)}`);
    }
    for (let i = 0; i < 3; i++) {
      const row = await rows.nth(i).boundingBox();
      const del = await rows.nth(i).locator('button:has-text("Delete")').boundingBox();
      assert.ok(del.x + del.width <= row.x + row.width + 1, `${label}: row ${i}'s delete button stays in its row`);
    }
    const sideways = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
    assert.ok(sideways <= 0, `${label}: the page does not scroll sideways (${sideways}px)`);
    await screenshot(page, `thumbnails-${label}`);
  }
  await page.setViewportSize(DESKTOP);
  await expectAccessible(page, 'order detail with thumbnails');

  // On paper the thumbnails stay (evidence of the state the job came in);
  // the forms go.
  await page.emulateMedia({ media: 'print' });
  assert.equal(await thumbs.first().isVisible(), true);
  assert.equal(await page.locator('main form[enctype="multipart/form-data"]').isVisible(), false);
  await screenshot(page, 'thumbnails-print');
  await page.emulateMedia({ media: 'screen' });

  // A thumbnail opens the photo itself.
  const [popup] = await Promise.all([page.context().waitForEvent('page'), thumbs.first().click()]);
  await popup.waitForLoadState('load');
  assert.equal(popup.url(), `${BASE_URL}${shown[0].link}`);
  assert.equal(await popup.evaluate(() => document.images[0]?.naturalWidth), 1200);
  await popup.close();
  await s.close();
});
