// The bridge's pages in Debian's chromium against the real bridge (kv_bridge_host: KV_BRIDGE_HOST,
// run by KV_RUNNER, "wine" or empty) on the fixed ports. Run inside a network namespace of the
// test's own (tests/web/pages.sh). The headed screen share needs DISPLAY (an Xvfb of the script's).
import { test, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { BridgeHost, PageWatch, bridgeCall, drawn, launch, launchPc, pcOrigin, phoneDevice, phoneOrigin, sleep, until, untilRetried } from './lib.mjs';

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
  let status = '';
  let access = '';
  let stream = '';
  const shown = await until(
    () => `the claim code on the PC page (it says "${status}"; access: "${access}"; stream: ${stream})`,
    async () => {
      status = await pc.textContent('#status');
      access = await pc.textContent('#access');
      stream = await pc.evaluate(() => {
        const v = document.querySelector('video');
        return v && v.srcObject ? `${v.srcObject.getVideoTracks()[0]?.readyState} ${v.readyState} ${v.paused}` : 'none';
      });
      return /^Confronta il codice (\d{8}) nell’app Kestrovaline e autorizza entro 60 secondi\.$/.exec(status);
    },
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
  await drawn(tab);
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
  await until('a decoded picture', () => phone.locator('#shot').evaluate((img) => img.naturalWidth > 0));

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
  // On a busy machine a person presses Scrivi again when the command was given up (the bar stays
  // open), and types again when the bridge took the text but the tab's next upload came too late.
  await untilRetried(
    'the text in the tab',
    async () => {
      if (!(await visible(phone, '#typing'))) {
        await phone.click('#keyboard');
        await phone.fill('#typed', 'ciao 😀');
      }
      await phone.click('#write');
    },
    async () => (await tab.inputValue('#pad')) === 'ciao 😀',
    { times: 8, ms: 4000 },
  );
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
    await route.continue().catch(() => {}); // unroute may have let it through already
  });
  // Held commands may come too late for the bridge (too old a frame, no recent upload): refused.
  watch.expect('/input', 403);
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
  watch.expect('/frame', 403);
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
  // Whichever comes first ends the share: the status poll seeing no phone, or an upload refused.
  await until('the PC page to stop', async () =>
    ['Telefono disconnesso', 'Sessione terminata'].includes(await pc.textContent('#status')),
  );
  assert.equal(await pc.textContent('#access'), 'Solo visione');
  assert.equal(await pc.isChecked('#allow'), false);
  watch.assertClean();
});

test('control lapses when the phone stops polling; a new document in the shared tab ends the share', async () => {
  const watch = new PageWatch();
  const { context, page: pc } = await openPc(watch);
  const tab = await context.newPage();
  await tab.goto(pcOrigin + '/prova');
  await drawn(tab);
  await pc.bringToFront();
  const phone = await openPhone(browser, watch);
  await pair(phone);
  await shareAndApprove(pc, '#browser', { control: true });
  await until('control on the phone', async () => / · controllo disponibile · /.test(await phoneText(phone, '#status')));
  await phone.click('#mode');
  assert.equal(await phoneText(phone, '#mode'), 'Tocco');

  watch.expect('/input', 409); // a tab command still waiting for the next upload: retried
  // On a busy machine uploads may come more than 0.85 s apart, and a command then is refused.
  watch.expect('/input', 403);
  // The capture script leaves alone a read-only field, a password field and a text that would pass
  // a field's maximum length.
  await tab.evaluate(() =>
    document.body.insertAdjacentHTML('afterbegin', '<input id="ro" readonly value="fixed"><input id="pw" type="password"><input id="short" maxlength="3">'),
  );
  const typeOn = async (selector, text) => {
    const p = await onPicture(phone, tab, selector);
    await phone.touchscreen.tap(p.x, p.y);
    await phone.click('#keyboard');
    await phone.fill('#typed', text);
    // The bar closes once the bridge took the text. The tap before it waits for the tab's next
    // upload, and a command still queued behind it after 550 ms is given up ("Comando non
    // confermato"): on a slow machine a person presses Scrivi again, and so does this test.
    await untilRetried(`"${text}" sent`, () => phone.click('#write'), async () => !(await visible(phone, '#typing')), { times: 10, ms: 3000 });
    await sleep(400);
  };
  // A tap or a text the bridge took reaches the tab with the tab's next upload, and not at all when
  // that upload comes too late for it (a busy machine): a person then does it again.
  const typeUntil = (selector, text, what, done) => untilRetried(what, () => typeOn(selector, text), done, { times: 5, ms: 3000 });
  await typeUntil('#ro', 'x', 'the click to focus the read-only field', async () => (await tab.evaluate(() => document.activeElement.id)) === 'ro');
  assert.equal(await tab.inputValue('#ro'), 'fixed');
  await typeOn('#pw', 'y');
  assert.notEqual(await tab.evaluate(() => document.activeElement.id), 'pw', 'a password field is not even clicked');
  assert.equal(await tab.inputValue('#pw'), '');
  await typeOn('#short', 'abcd');
  assert.equal(await tab.inputValue('#short'), '');
  // A second "ab" after a late first one would pass the field's maximum length and is left alone.
  await typeUntil('#short', 'ab', '"ab" in the short field', async () => (await tab.inputValue('#short')) === 'ab');

  // The expanded view: the viewer takes the screen; Escape gives it back.
  await phone.click('#expand');
  assert.equal(await phoneText(phone, '#expand'), 'Esci da schermo intero');
  assert.equal(await visible(phone, '#landscape'), true);
  assert.equal(await visible(phone, '#status'), false, 'no status line over the picture');
  await phone.keyboard.press('Escape');
  assert.equal(await phoneText(phone, '#expand'), 'Schermo intero');
  assert.equal(await visible(phone, '#landscape'), false);

  // No poll for more than 3 seconds: the bridge takes control back for the rest of the share.
  let release;
  const held = new Promise((resolve) => (release = resolve));
  await phone.route('**/next', async (route) => {
    await held;
    await route.continue().catch(() => {}); // unroute may have let it through already
  });
  await sleep(3500);
  release();
  await phone.unroute('**/next');
  await until('view only on the phone', async () => / · solo visione · /.test(await phoneText(phone, '#status')));
  assert.equal(await phoneText(phone, '#mode'), 'Lettura', 'back to reading mode');
  assert.equal(await visible(phone, '#mode'), false, 'no mode toggle');
  assert.equal(await visible(phone, '#up'), false);

  // Another document in the shared tab has another handle: the PC page stops the share.
  for (const p of ['/next', '/seen', '/leave', '/frame', '/stop']) watch.expect(p, 403);
  await tab.reload();
  await until('the PC page to stop', async () => ['Documento cambiato', 'Scheda cambiata'].includes(await pc.textContent('#status')));
  await until('the bridge to start over', async () => (await host.status()).PAIRED === 'false');
  watch.assertClean();
});

test('screen share (headed, Xvfb): the PC page uploads the monitor and the phone shows it view only', async (t) => {
  if (!process.env.DISPLAY) return t.skip('no DISPLAY for a headed chromium');
  const watch = new PageWatch();
  const { page: pc } = await openPc(watch, { headless: false, args: ['--auto-select-desktop-capture-source=Entire screen'] });
  const phone = await openPhone(browser, watch);
  await pair(phone);
  assert.equal(await shareAndApprove(pc, '#monitor', { control: false }).then((c) => c.split(' ').slice(1).join(' ')), 'monitor view');
  await until('monitor frames on the phone', async () => /^Monitor · solo visione · \d+$/.test(await phoneText(phone, '#status')));
  const first = Number((await host.status()).FRAME);
  await until('more uploads', async () => Number((await host.status()).FRAME) >= first + 3);
  const s = await host.status();
  assert.equal(s.SURFACE, 'monitor');
  assert.equal(s.MANUAL, 'false');
  assert.equal(await pc.textContent('#access'), 'Solo visione');
  // Read between two pictures: the next one may still be decoding.
  const [w, h] = await until('a decoded picture', async () => {
    const size = await phone.locator('#shot').evaluate((img) => [img.naturalWidth, img.naturalHeight]);
    return size[0] > 0 && size;
  });
  assert.ok(w > 0 && Math.abs(w / h - 1280 / 800) < 0.01, `the whole 1280×800 screen (${w}×${h})`);
  assert.equal(await visible(phone, '#mode'), false, 'no mode toggle without control');
  assert.equal(await visible(phone, '#zoomIn'), true);

  // The phone's own view: zoom in, then pan no further than the zoomed picture overflows.
  await phone.click('#zoomIn');
  assert.equal(await phoneText(phone, '#zoomReset'), '150%');
  const stage = await phone.locator('#stage').boundingBox();
  const client = await phone.context().newCDPSession(phone);
  const cx = stage.x + stage.width / 2;
  const cy = stage.y + stage.height / 2;
  await client.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x: cx, y: cy }] });
  for (let i = 1; i <= 10; i++) {
    await client.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: [{ x: cx + i * 40, y: cy }] });
  }
  await client.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
  const shot = await phone.locator('#shot').boundingBox();
  assert.ok(Math.abs(shot.x - stage.x) < 1, `the left edge stops at the stage's (${shot.x} vs ${stage.x})`);
  await phone.click('#zoomReset');
  assert.equal(await phoneText(phone, '#zoomReset'), '100%');

  // "Termina e cambia codice" ends the share at the bridge, which starts over with a new code.
  // The phone learns it from a refused call and ends; its own /leave then is refused too.
  for (const p of ['/next', '/seen', '/leave']) watch.expect(p, 403);
  const code = s.CODE;
  await pc.click('#stop');
  assert.equal(await pc.textContent('#status'), 'Sessione terminata');
  await until('the bridge to start over', async () => {
    const st = await host.status();
    return st.PAIRED === 'false' && st.CODE !== code && st.SURFACE === '0';
  });
  await until('the phone to end', () => visible(phone, '#pair'));
  assert.equal(await phoneText(phone, '#status'), 'Sessione non disponibile. Controlla il codice sul PC.');
  assert.equal(await visible(phone, '#stage'), false);
  watch.assertClean();
});

test('a tab without the capture script is shared view only even with the box ticked', async () => {
  const watch = new PageWatch();
  const { context, page: pc } = await openPc(watch, { args: ['--auto-select-tab-capture-source-by-title=Scheda senza script'] });
  // The silence is counted from the last upload the bridge answered, each taken at the time it was
  // sent (one still on its way when the window closes never arrives, one after the start-over is
  // refused); watched from the start, since
  // on a busy machine uploads may come more than a second apart.
  let lastUpload = 0;
  context.on('requestfinished', async (r) => {
    if (!r.url().endsWith('/frame')) return;
    const sent = r.timing().startTime;
    const answer = await r.response();
    if (answer && answer.status() === 200) lastUpload = Math.max(lastUpload, sent);
    if (process.env.KV_WEB_DEBUG) console.error('# upload', sent, answer?.status(), Date.now());
  });
  const plain = await context.newPage();
  // A document of the bridge's origin that does not load /page.js (the refusal page, renamed).
  watch.expect('/nothing-here', 403);
  await plain.goto(pcOrigin + '/nothing-here');
  await plain.evaluate((title) => (document.title = title), plainTitle);
  await drawn(plain);
  await pc.bringToFront();
  const phone = await openPhone(browser, watch);
  await pair(phone);
  const claim = await shareAndApprove(pc, '#browser', { control: true });
  assert.equal(claim.split(' ').slice(1).join(' '), 'browser view');
  assert.equal(await pc.textContent('#access'), 'Sola visione · attiva l’estensione sulla scheda e riprova');
  await until('frames on the phone', async () => /^Scheda Chrome · solo visione · \d+$/.test(await phoneText(phone, '#status')));
  assert.equal((await host.status()).MANUAL, 'false');
  assert.equal(await visible(phone, '#mode'), false);

  // Closing the PC window (the shared tab stays) sends no /stop: the bridge ends the share itself
  // once the uploads stop.
  const stops = [];
  context.on('request', (r) => {
    if (r.url().endsWith('/stop')) stops.push(r.url());
  });
  for (const p of ['/next', '/seen', '/leave']) watch.expect(p, 403);
  watch.assertClean();
  await pc.close({ runBeforeUnload: true });
  await until('the bridge to start over', async () => (await host.status()).PAIRED === 'false', 8000);
  const seen = Date.now();
  if (process.env.KV_WEB_DEBUG) console.error('# start-over seen', seen, 'last upload', lastUpload, 'stops', stops);
  assert.deepEqual(stops, []);
  assert.ok(seen - lastUpload >= 2500, `not before about 3 seconds without an upload (${seen - lastUpload} ms)`);
  await until('the phone to end', () => visible(phone, '#pair'));
});

test('a status answer asked for before "Termina e cambia codice" does not put back its old text', async () => {
  const watch = new PageWatch();
  const { page: pc } = await openPc(watch);
  const phone = await openPhone(browser, watch);
  await pair(phone);
  await until('the PC page to see the phone', async () => (await pc.textContent('#status')) === 'Telefono in attesa. Seleziona cosa condividere.');
  // The page's status polls are held: one is out when the button is pressed, answered after it.
  const held = [];
  await pc.route('**/status', (route) => held.push(route));
  await until('a status poll held', async () => held.length === 1);
  await pc.click('#stop');
  assert.equal(await pc.textContent('#status'), 'Sessione terminata');
  const late = held.shift();
  await late.fulfill({ response: await late.fetch() });
  // The next poll is asked only after the late answer was handled: the text is read then.
  await until('the next status poll', async () => held.length === 1);
  assert.equal(await pc.textContent('#status'), 'Sessione terminata');
  await pc.unroute('**/status');
  for (const r of held.splice(0)) await r.continue().catch(() => {});
  watch.assertClean();
});

test('phone pairing: only eight digits submit; five wrong codes end the code; leaving the page unpairs', async () => {
  const watch = new PageWatch();
  watch.expect('/pair', 403);
  const phone = await openPhone(browser, watch);
  const pairs = [];
  phone.on('request', (r) => r.url().endsWith('/pair') && pairs.push(r.postData()));
  const { CODE } = await host.status();

  for (const bad of ['1234567', '1234567a', 'abcdefgh']) {
    await phone.fill('#code', bad);
    await phone.click('#pairButton');
    assert.equal(await visible(phone, '#pair'), true, `${bad} keeps the form`);
  }
  await sleep(200);
  assert.deepEqual(pairs, [], 'no invalid code reaches the bridge');

  const wrong = String((Number(CODE) + 1) % 100000000).padStart(8, '0');
  for (let i = 0; i < 5; i++) {
    await phone.fill('#code', wrong);
    await phone.click('#pairButton');
    await until(`refusal ${i + 1}`, async () => pairs.length === i + 1 && (await visible(phone, '#pair')));
    assert.equal(await phoneText(phone, '#status'), 'Sessione non disponibile. Controlla il codice sul PC.');
    assert.equal(await phone.inputValue('#code'), '', 'the form comes back empty');
  }
  // The sixth try fails even with the right code, until the code changes.
  await phone.fill('#code', CODE);
  await phone.click('#pairButton');
  await until('the sixth refusal', async () => pairs.length === 6 && (await visible(phone, '#pair')));
  assert.equal(await phoneText(phone, '#status'), 'Sessione non disponibile. Controlla il codice sul PC.');
  assert.equal((await host.status()).PAIRED, 'false');

  assert.equal(await host.ask('reset'), 'OK');
  await pair(phone);
  assert.equal(await visible(phone, '#leave'), true);
  assert.equal(await visible(phone, '#expand'), true);
  // "Disconnetti" ends at once.
  await phone.click('#leave');
  assert.equal(await phoneText(phone, '#status'), 'Disconnesso');
  await until('the bridge to drop the pairing', async () => (await host.status()).PAIRED === 'false');

  // Leaving the page (a navigation) still tells the bridge.
  await pair(phone);
  await phone.goto('about:blank');
  await until('the bridge to drop the pairing after the page left', async () => (await host.status()).PAIRED === 'false');
  watch.assertClean();
});

test('the PC page without a bridge says so and keeps polling', async () => {
  const watch = new PageWatch();
  const { page: pc } = await openPc(watch);
  await until('the first status', async () => (await pc.textContent('#pairing')) === 'PIN nell’app');
  assert.match(await pc.textContent('#receipts'), /^Immagini confermate dall’avvio · Scheda \d+ · Monitor \d+$/);
  assert.equal(await pc.isDisabled('#monitor'), true);
  assert.equal(await pc.isDisabled('#browser'), true);
  assert.equal(await pc.isDisabled('#allow'), true);
  // A status call that gets no answer stands for a bridge that is gone.
  watch.expect('/status', 'net');
  await pc.route('**/status', (route) => route.abort());
  await until('the unreachable message', async () => (await pc.textContent('#status')) === 'Server non raggiungibile');
  await pc.unroute('**/status');
  const phone = await openPhone(browser, watch);
  await pair(phone);
  await until('the poll to resume', async () => (await pc.textContent('#status')) === 'Telefono in attesa. Seleziona cosa condividere.');
  assert.equal(await pc.isEnabled('#browser'), true);
  watch.assertClean();
});

// A page of another origin, served by the test on another loopback port of the namespace.
function serveForeign() {
  const server = createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end('<!doctype html><title>altro</title><p>altro sito</p>');
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

test('another origin cannot make the bridge act, nor can a rebinding host name', async () => {
  const foreign = await serveForeign();
  const b = await launch({ args: ['--host-resolver-rules=MAP kv-rebind.test 127.0.0.1'] });
  opened.push(b);
  try {
    const page = await (await b.newContext()).newPage();
    await page.goto(`http://127.0.0.1:${foreign.address().port}/`);
    const { CODE } = await host.status();
    // With x-kv the browser first asks the bridge (a preflight), which refuses; without it the
    // request goes out as a plain form post and the bridge refuses it for its Origin.
    const tries = await page.evaluate(async ([code, phoneOrigin]) => {
      const out = [];
      const attempt = async (url, init) => {
        try {
          const r = await fetch(url, init);
          out.push(`${url} ${r.type} ${r.status}`);
        } catch (e) {
          out.push(`${url} failed`);
        }
      };
      await attempt(phoneOrigin + '/pair', { method: 'POST', headers: { 'X-KV': '1' }, body: code });
      await attempt(phoneOrigin + '/pair', { method: 'POST', mode: 'no-cors', body: code });
      return out;
    }, [CODE, phoneOrigin]);
    assert.equal(tries[0], `${phoneOrigin}/pair failed`, 'the preflight is refused');
    assert.equal((await host.status()).PAIRED, 'false', `no pairing from another origin (${tries})`);

    // The plain post carried the right code, yet nothing paired; the code still works.
    const phone = await openPhone(browser);
    await pair(phone);
    await phone.context().close();
    assert.equal(await host.ask('reset'), 'OK');

    // A name that resolves to 127.0.0.1 is not the bridge's host: every answer is the refusal,
    // even to a request that is same-origin for the page under that name.
    for (const port of [39380, 39381]) {
      const rebound = await (await b.newContext()).newPage();
      const answer = await rebound.goto(`http://kv-rebind.test:${port}/`);
      assert.equal(answer.status(), 403, `GET / through the name on ${port}`);
      assert.equal(await answer.text(), 'Rifiutato');
      const { CODE: code } = await host.status();
      const path = port === 39381 ? '/pair' : '/status';
      assert.deepEqual(await bridgeCall(rebound, path, code, ''), { status: 403, text: 'Rifiutato' }, `${path} on ${port}`);
    }
    assert.equal((await host.status()).PAIRED, 'false');
  } finally {
    foreign.close();
  }
});

test('frames and input without a pairing or a share do nothing', async () => {
  const watch = new PageWatch();
  for (const p of ['/frame', '/input', '/next', '/seen', '/leave', '/start', '/manual']) watch.expect(p, 403);
  const { page: pc } = await openPc(watch);
  const phone = await openPhone(browser, watch);
  const jpeg = await pc.evaluate(async () => {
    const c = document.createElement('canvas');
    c.width = 8;
    c.height = 8;
    const blob = await new Promise((r) => c.toBlob(r, 'image/jpeg', 0.8));
    return Array.from(new Uint8Array(await blob.arrayBuffer()));
  });
  const key = '0123456789abcdef0123456789abcdef';
  const upload = () =>
    pc.evaluate(
      async ([bytes, k]) => {
        const r = await fetch('/frame', { method: 'POST', headers: { 'X-KV': '1', 'X-Key': k }, body: new Uint8Array(bytes) });
        return r.status;
      },
      [jpeg, key],
    );
  assert.equal(await upload(), 403, 'a frame without a claim');
  assert.equal((await bridgeCall(phone, '/input', '1 1 click 100 100', key)).status, 403, 'input from an unpaired phone');
  assert.equal((await bridgeCall(phone, '/next', '0', key)).status, 403);
  assert.equal((await host.status()).FRAME, '0');

  // Paired, but the key a phone makes up is not the key it was given; and no share runs.
  await pair(phone);
  assert.equal((await bridgeCall(phone, '/input', '1 1 click 100 100', key)).status, 403, 'input with a made-up key');
  assert.equal((await bridgeCall(pc, '/claim', 'browser view', key)).status, 200);
  assert.equal(await upload(), 403, 'a frame for a claim nobody approved');
  assert.equal((await bridgeCall(pc, '/start', 'browser', key)).status, 403, 'a start nobody approved');
  assert.equal((await host.status()).FRAME, '0');
  watch.assertClean();
});
