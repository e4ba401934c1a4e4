// The bridge from the panel: the real program under Wine (KV_EXE, driven by KV_PANEL_DRIVER), a
// phone page in chromium pairing with the code the panel shows, the PC page asking to share a tab,
// the panel's consent box answered Yes, and frames reaching the phone. Run inside a network
// namespace of the test's own by tests/web/panel_bridge.sh.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { closeSync, mkdtempSync, openSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { PageWatch, drawn, launch, launchPc, pcOrigin, phoneDevice, phoneOrigin, until } from './lib.mjs';

// The driver's answer goes through a file, not a pipe: a Wine helper process started by it may keep
// a pipe open for good, and waiting for its end would never return. The time limit is a backstop.
const scratch = mkdtempSync(join(tmpdir(), 'kv-panel-bridge-'));
const driver = (...args) => {
  const file = join(scratch, 'driver.out');
  const fd = openSync(file, 'w');
  let failed = null;
  try {
    execFileSync('wine', [process.env.KV_PANEL_DRIVER, ...args], { stdio: ['ignore', fd, 'ignore'], timeout: 60000 });
  } catch (e) {
    failed = e.code ?? e.status;
  } finally {
    closeSync(fd);
  }
  const out = readFileSync(file, 'utf8').replace(/\r?\n$/, '');
  return failed === null ? out : `<driver failed (${failed}): ${out}>`;
};

const opened = [];
let panel;
after(async () => {
  while (opened.length) await opened.pop().close().catch(() => {});
  driver('close', '10');
  panel?.kill();
  rmSync(scratch, { recursive: true, force: true });
});

test('a phone pairs with the panel, Chrome shares a tab after the panel consents, frames reach the phone', async () => {
  panel = spawn('wine', [process.env.KV_EXE], { stdio: 'ignore' });
  assert.match(driver('find', '30'), /^\d+$/);
  const code = await until('the code in the panel', () => /\d{8}/.exec(driver('text', '104'))?.[0]);

  const watch = new PageWatch();
  const browser = await launch();
  opened.push(browser);
  const phoneContext = await browser.newContext(phoneDevice);
  await watch.attach(phoneContext);
  const phone = await phoneContext.newPage();
  await phone.goto(phoneOrigin + '/');
  await phone.fill('#code', code);
  await phone.click('#pairButton');
  await until('the phone to pair', async () => (await phone.textContent('#status')) === 'Attendo la condivisione dal PC…');
  assert.equal(driver('wait-text', '104', 'Android abbinato', '5'), 'Android abbinato. Apri la condivisione.');

  const pcContext = await launchPc({ args: ['--auto-select-tab-capture-source-by-title=Prova touch'] });
  opened.push(pcContext);
  await watch.attach(pcContext);
  const pc = pcContext.pages()[0] || (await pcContext.newPage());
  await pc.goto(pcOrigin + '/');
  const tab = await pcContext.newPage();
  await tab.goto(pcOrigin + '/prova');
  await drawn(tab);
  await pc.bringToFront();
  await until('the PC page to see the phone', async () => (await pc.textContent('#pairing')) === 'Abbinato');
  await until('the share buttons', () => pc.isEnabled('#browser'));
  await pc.click('#browser');
  const shown = await until('the claim code on the PC page', async () =>
    /^Confronta il codice (\d{8}) /.exec(await pc.textContent('#status')));

  assert.equal(driver('wait-text', '115', 'Confronta', '5'), 'Confronta il codice e autorizza…');
  assert.equal(driver('enabled', '115'), '1');
  driver('click', '115');
  const question = driver('box', 'Kestrovaline · Consenso', 'yes', '10');
  assert.equal(question.split('\n')[0], 'Confermi SCHEDA · SOLA VISIONE?');
  assert.ok(question.includes(`Codice ${shown[1]}`), question);

  await until('a frame on the phone', async () => /^Scheda Chrome · /.test(await phone.textContent('#status')), 20000);
  await until('a decoded picture', () => phone.locator('#shot').evaluate((img) => img.naturalWidth > 0));
  const line = await until('acknowledged frames in the panel', () => {
    const t = driver('text', '104');
    const m = /^Scheda   ·   Solo visione   ·   fotogramma (\d+)$/.exec(t);
    return m && Number(m[1]) > 0 ? t : null;
  }, 20000);
  assert.match(line, /fotogramma [1-9]\d*$/);
  watch.assertClean();

  // Chrome goes away and the share ends. The computer's journal holds the
  // pairing, the request, the consent, the share and its end, each with its local time; never the
  // pairing code or the claim's code.
  await pcContext.close();
  opened.splice(opened.indexOf(pcContext), 1);
  const journal = await until('the end of the pairing in the journal', () => {
    try {
      const t = readFileSync(process.env.KV_JOURNAL, 'utf8');
      return t.includes('Abbinamento terminato') ? t : null;
    } catch {
      return null;
    }
  }, 20000);
  // A new journal begins with a byte-order mark.
  assert.ok(journal.startsWith('\uFEFF'), 'the journal begins with a byte-order mark');
  const texts = journal.slice(1).trimEnd().split('\n').map((l) => {
    assert.match(l, /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d [+-]\d\d:\d\d · /);
    return l.slice(29).replace(/ \d+ immagini mostrate/, ' N immagini mostrate');
  });
  // Closing Chrome ends the share by the page's /stop or, when the page goes first, by the uploads
  // stopping: either is Chrome's end, and both lines must name the same one.
  const reasons = texts.map((t) => /(fermata da Chrome|Chrome non invia più immagini)/.exec(t)?.[1]).filter(Boolean);
  assert.equal(reasons.length, 2, texts.join('\n'));
  assert.equal(reasons[0], reasons[1]);
  const why = reasons[0];
  assert.deepEqual(texts, [
    'telefono · Abbinamento riuscito',
    'telefono · Chrome chiede di condividere · scheda di Chrome · sola visione',
    'telefono · Condivisione autorizzata nel pannello',
    'telefono · Condivisione avviata · scheda di Chrome · sola visione',
    `telefono · Condivisione terminata · ${why} · N immagini mostrate · 0 input`,
    `telefono · Abbinamento terminato · ${why}`,
  ]);
  for (const secret of [code, shown[1]]) assert.ok(!journal.includes(secret), secret);
});
