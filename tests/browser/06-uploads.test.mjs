// Uploading from the detail page as a workshop does: several photos at once,
// the limit in sight before choosing, and an honest page when a file is
// too large, at desktop and phone widths.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  ADMIN, BASE_URL, DESKTOP, PHONE, checkPage, createOrder, expectAccessible, launch, navigating, openSession,
  screenshot, signIn,
} from './lib.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

const VIEWPORTS = [
  { label: 'desktop', ...DESKTOP },
  { label: 'phone', ...PHONE },
];

const file = (name, bytes, fill = 'x') => ({ name, mimeType: 'application/octet-stream', buffer: Buffer.alloc(bytes, fill) });

for (const vp of VIEWPORTS) {
  test(`several files at once and an over-limit upload, ${vp.label} ${vp.width}x${vp.height}`, async () => {
    const s = await openSession(browser);
    const { page } = s;
    await page.setViewportSize({ width: vp.width, height: vp.height });
    await signIn(page, ADMIN.email, ADMIN.password);
    const id = await createOrder(page, { name: `Upload Customer ${vp.label}`, description: 'Phone photos of the device' });
    await checkPage(page, `Order #${id}`);

    // The chooser has a name of its own, says the limit and takes several files.
    const input = page.getByLabel('Add files (max 2 MB in total)');
    assert.equal(await input.count(), 1, 'the file input is named by its label');
    assert.equal(await input.getAttribute('type'), 'file');
    assert.equal(await input.getAttribute('multiple'), '');
    assert.equal(await page.getByText('(max 2 MB in total)').isVisible(), true);
    const form = page.locator('main form[enctype="multipart/form-data"]');
    const box = await form.boundingBox();
    assert.ok(box.x >= 0 && box.x + box.width <= vp.width + 0.5, `the upload form fits the width (${JSON.stringify(box)})`);

    const button = form.locator('button:has-text("Upload")');
    await input.setInputFiles([file('front.jpg', 300_000, 'a'), file('back.jpg', 400_000, 'b'), file('serial plate.png', 1000, 'c')]);
    await navigating(page, () => button.click());
    assert.equal(page.url(), `${BASE_URL}/orders/${id}`);
    const links = page.locator('main li a[target=_blank]:not(.tw-thumb)');
    assert.deepEqual((await links.allInnerTexts()).sort(), ['back.jpg', 'front.jpg', 'serial plate.png']);
    await screenshot(page, `uploads-multiple-${vp.label}`);

    // A small file and one over the limit: the small one is kept, the page
    // says why the other was not, and leads back.
    s.allowStatus(413);
    await input.setInputFiles([file('note.txt', 20, 'n'), file('big photo.jpg', 2_500_000, 'p')]);
    await navigating(page, () => button.click());
    await checkPage(page, 'Upload too large');
    const main = page.locator('main');
    assert.equal(await main.locator('h2').innerText(), 'Upload too large');
    assert.match(await main.innerText(), /at most 2 MB in total/);
    assert.equal(await page.locator('nav form[action="/logout"] button').isVisible(), true, 'inside the page frame');
    await screenshot(page, `uploads-too-large-${vp.label}`);
    // The audit itself looks at both widths: once is enough.
    if (vp === VIEWPORTS[0]) await expectAccessible(page, 'upload-too-large page');

    const back = page.getByRole('link', { name: `Back to order #${id}` });
    assert.equal(await back.isVisible(), true);
    await navigating(page, () => back.click());
    assert.equal(page.url(), `${BASE_URL}/orders/${id}`);
    const names = await links.allInnerTexts();
    assert.ok(names.includes('note.txt'), `the file before the limit is stored: ${names}`);
    assert.ok(!names.includes('big photo.jpg'), 'the file over the limit is not');
    await s.close();
  });
}
