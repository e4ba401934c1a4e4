// The bridge's pages in Debian's chromium against the real bridge (kv_bridge_host: KV_BRIDGE_HOST,
// run by KV_RUNNER, "wine" or empty) on the fixed ports. Run inside a network namespace of the
// test's own (tests/web/pages.sh). The headed screen share needs DISPLAY (an Xvfb of the script's).
import { test, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { BridgeHost, PageWatch, bridgeCall, launch, launchPc, pcOrigin, phoneDevice, phoneOrigin, sleep, until } from './lib.mjs';

// Chromium matches the title only in ASCII here: a part of the touch test page's title.
const proveTitle = 'Prova touch';
const plainTitle = 'Scheda senza script';
let host;
let browser; // the phone's

before(async () => {
  assert.ok(process.env.KV_BRIDGE_HOST, 'KV_BRIDGE_HOST names the bridge host');
  host = await BridgeHost.start(process.env.KV_BRIDGE_HOST, process.env.KV_RUNNER || '');
  browser = await launch();
});
after(async () => {
  await browser?.close();
  await host?.stop();
});
// Every test starts from a fresh bridge: new code, nobody paired.
beforeEach(async () => {
  assert.equal(await host.ask('reset'), 'OK');
});
// Contexts and browsers a test opened, closed even when it fails.
const opened = [];
afterEach(async () => {
  while (opened.length) await opened.pop().close().catch(() => {});
});

async function openPhone(b = browser, watch) {
  const context = await b.newContext(phoneDevice);
  opened.push(context);
  if (watch) await watch.attach(context);
  const page = await context.newPage();
  await page.goto(phoneOrigin + '/');
  return page;
}

async function pair(phone) {
  const { CODE } = await host.status();
  await phone.fill('#code', CODE);
  await phone.click('#pairButton');
  await until('the phone to pair', async () => (await phone.textContent('#status')) === 'Attendo la condivisione dal PC…');
  assert.equal((await host.status()).PAIRED, 'true');
}

async function openPc(watch, { headless = true, args = [`--auto-select-tab-capture-source-by-title=${proveTitle}`] } = {}) {
  const context = await launchPc({ headless, args });
  opened.push(context);
  await watch.attach(context);
  const page = context.pages()[0] || (await context.newPage());
  await page.goto(pcOrigin + '/');
  return { context, page };
}

// Starts a share from the PC page and approves it as the panel would; returns the claim text.
async function shareAndApprove(pc, button, { control }) {
  await until('the PC page to see the phone', async () => (await pc.textContent('#pairing')) === 'Abbinato');
  await until('the share buttons', () => pc.isEnabled(button));
  if (control) await pc.check('#allow');
  await pc.click(button);
  const shown = await until("the claim code on the PC page (" + (await pc.textContent("#status").catch(() => "")) + ")", async () =>
    /^Confronta il codice (\d{8}) nell’app Kestrovaline e autorizza entro 60 secondi\.$/.exec(await pc.textContent('#status')),
  );
  const claim = await host.ask('claim');
  assert.equal(claim.split(' ')[0], shown[1], 'the PC page shows the code the panel asks about');
  assert.equal(await host.ask('approve ' + shown[1]), 'APPROVED');
  return claim;
}

const phoneText = (phone, sel) => phone.textContent(sel);
const visible = (phone, sel) => phone.isVisible(sel);

// Where a point of the captured tab's viewport appears on the phone's picture.
async function onPicture(phone, tab, selector) {
  const box = await tab.locator(selector).boundingBox();
  const vp = tab.viewportSize();
  const shot = await phone.locator('#shot').boundingBox();
  const u = (box.x + box.width / 2) / vp.width;
  const v = (box.y + box.height / 2) / vp.height;
  return { x: shot.x + u * shot.width, y: shot.y + v * shot.height };
}

// Input commands the phone page sent, in order.
function recordInput(phone) {
  const sent = [];
  phone.on('request', (r) => {
    if (r.url().endsWith('/input')) sent.push(r.postData());
  });
  return sent;
}

test('tab share with control: the touch test page receives clicks, scrolling and typing from the phone', async () => {
  const watch = new PageWatch();
  // 409 is the bridge saying "a tab command is still waiting": the phone retries.
  watch.expect('/input', 409);
  const { context, page: pc } = await openPc(watch);
  const tab = await context.newPage();
  await tab.setViewportSize({ width: 900, height: 420 });
  await tab.goto(pcOrigin + '/prova');
  await pc.bringToFront();
  const phone = await openPhone(browser, watch);
  const sent = recordInput(phone);
  await pair(phone);

  assert.equal(await shareAndApprove(pc, '#browser', { control: true }).then((c) => c.split(' ').slice(1).join(' ')), 'browser manual');
  await until('control granted on the PC page', async () => (await pc.textContent('#access')) === 'Controllo autorizzato · Termina per revocare');
  await until('a frame on the phone', async () => /^Scheda Chrome · controllo disponibile · \d+$/.test(await phoneText(phone, '#status')));
  const s = await host.status();
  assert.equal(s.SURFACE, 'browser');
  assert.equal(s.MANUAL, 'true');
  await until('the phone to confirm frames', async () => Number((await host.status()).SEEN) > 0);
  assert.ok((await phone.locator('#shot').evaluate((img) => img.naturalWidth)) > 0, 'the picture decoded');

  // The mode toggle cycles and shows what each mode offers.
  const modes = [
    ['Tocco', 'true', 'Tocca per fare clic', { up: true, click: false, right: false, mark: false }],
    ['Mouse', 'true', 'Tocca o trascina, poi premi Clic', { up: true, click: true, right: false, mark: true }],
    ['Lettura', 'false', 'Sposta e ingrandisci', { up: false, click: false, right: false, mark: false }],
  ];
  assert.equal(await phoneText(phone, '#mode'), 'Lettura');
  for (const [name, pressed, notice, shown] of modes) {
    await phone.click('#mode');
    assert.equal(await phoneText(phone, '#mode'), name);
    assert.equal(await phone.getAttribute('#mode', 'aria-pressed'), pressed);
    assert.equal(await phoneText(phone, '#notice'), notice);
    assert.equal(await visible(phone, '#up'), shown.up, `${name}: ↑`);
    assert.equal(await visible(phone, '#keyboard'), shown.up, `${name}: Tastiera`);
    assert.equal(await visible(phone, '#click'), shown.click, `${name}: Clic`);
    assert.equal(await visible(phone, '#right'), shown.right, `${name}: Destro (never on a tab)`);
    assert.equal(await visible(phone, '#mark'), shown.mark, `${name}: cursor mark`);
  }
  assert.deepEqual(sent, [], 'changing modes sends nothing');

  // Mode 1: a tap clicks where it lands, scaled to 0..65535 over the picture.
  await phone.click('#mode');
  const button = await onPicture(phone, tab, '#taps');
  await phone.touchscreen.tap(button.x, button.y);
  await until('the tap to arrive as a click', async () => (await tab.textContent('#taps')) === 'Tocchi ricevuti · 1');
  assert.equal(sent.length, 1);
  const [seq, frame, command, x, y] = sent[0].split(' ');
  assert.equal(seq, '1');
  assert.ok(Number(frame) >= 1);
  assert.equal(command, 'click');
  const expected = await tab.locator('#taps').boundingBox();
  const px = (Number(x) / 65535) * (900 - 1);
  const py = (Number(y) / 65535) * (420 - 1);
  assert.ok(px > expected.x && px < expected.x + expected.width && py > expected.y && py < expected.y + expected.height, `click ${x} ${y} lands on the button`);

  // Typing goes to the field the last phone click focused; Backspace takes a whole emoji.
  const pad = await onPicture(phone, tab, '#pad');
  await phone.touchscreen.tap(pad.x, pad.y);
  await until('the text area to be focused', () => tab.evaluate(() => document.activeElement.id === 'pad'));
  await phone.click('#keyboard');
  assert.equal(await visible(phone, '#typing'), true);
  assert.equal(await visible(phone, '#actions'), false, 'the action row gives way to the typing bar');
  await phone.fill('#typed', 'ciao 😀');
  await phone.click('#write');
  await until('the text in the tab', async () => (await tab.inputValue('#pad')) === 'ciao 😀');
  await until('the typing bar to close once confirmed', async () => !(await visible(phone, '#typing')));
  await phone.click('#keyboard');
  await phone.click('#backspace');
  await until('Backspace', async () => (await tab.inputValue('#pad')) === 'ciao ');
  await phone.click('#enter');
  await until('Enter in a text area', async () => (await tab.inputValue('#pad')) === 'ciao \n');
  await phone.click('#closeTyping');

  // Scrolling: the tab's page is taller than its window.
  await phone.click('#down');
  await until('the tab to scroll down', () => tab.evaluate(() => window.scrollY > 0));
  await phone.click('#up');
  await until('the tab to scroll back up', () => tab.evaluate(() => window.scrollY === 0));

  // Mode 2 on a tab: dragging moves only the local mark; "Clic" then clicks at the mark.
  await phone.click('#mode');
  const before = sent.length;
  const markBefore = await phone.locator('#mark').boundingBox();
  const client = await phone.context().newCDPSession(phone);
  const shot = await phone.locator('#shot').boundingBox();
  const sx = shot.x + shot.width / 2;
  const sy = shot.y + shot.height / 2;
  await client.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x: sx, y: sy }] });
  for (let i = 1; i <= 5; i++) {
    await client.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: [{ x: sx - i * 12, y: sy }] });
  }
  await client.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
  const markAfter = await phone.locator('#mark').boundingBox();
  assert.ok(markAfter.x < markBefore.x - 40, `the mark moved left (${markBefore.x} -> ${markAfter.x})`);
  await sleep(300);
  assert.equal(sent.length, before, 'a drag on a tab share sends nothing');
  await phone.click('#click');
  await until('"Clic" to be sent', async () => sent.length === before + 1);
  assert.match(sent.at(-1), /^\d+ \d+ click \d+ \d+$/);

  // A burst of taps queues at most five commands; the rest are refused with a notice.
  await phone.click('#mode');
  await phone.click('#mode');
  assert.equal(await phoneText(phone, '#mode'), 'Tocco');
  // The bridge's answers are held back until the burst is over, so nothing is confirmed meanwhile.
  let release;
  const held = new Promise((resolve) => (release = resolve));
  await phone.route('**/input', async (route) => {
    await held;
    await route.continue();
  });
  const burstFrom = sent.length;
  for (let i = 0; i < 8; i++) await phone.touchscreen.tap(button.x, button.y);
  assert.equal(await phoneText(phone, '#notice'), 'Attendi il PC');
  release();
  await sleep(1500);
  await phone.unroute('**/input');
  const seqs = new Set(sent.slice(burstFrom).map((b) => b.split(' ')[0]));
  assert.equal(seqs.size, 5, `five commands of the burst were sent (${[...seqs]})`);

  // The phone page being hidden ends the pairing at once; the PC starts over. Chromium under test
  // keeps every page visible (headless or not, without a window manager), so the page is told it
  // is hidden the way the browser tells it: the state reads "hidden" and the event fires.
  const codeBefore = (await host.status()).CODE;
  watch.expect('/stop', 403);
  await phone.evaluate(() => {
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
    document.dispatchEvent(new Event('visibilitychange'));
  });
  await until('the phone page to end', async () => (await phoneText(phone, '#status')) === 'Sessione sospesa. Abbina di nuovo.');
  await until('the bridge to drop the pairing', async () => {
    const st = await host.status();
    return st.PAIRED === 'false' && st.CODE !== codeBefore;
  });
  await until('the PC page to stop', async () => (await pc.textContent('#status')) === 'Telefono disconnesso');
  watch.assertClean();
});
