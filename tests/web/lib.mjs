// Helpers of the browser tests: the bridge host process, Debian's chromium through playwright-core,
// and a watch on every page for console errors and Content-Security-Policy violations.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';

export const pcOrigin = 'http://127.0.0.1:39380';
export const phoneOrigin = 'http://127.0.0.1:39381';
export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A tab to be shared is left in the background when the PC page comes to the front. Captured
// from there before it had drawn its page, it gave no first frame on a busy machine (the PC page's
// video waited at readyState 0 until the test gave up), so it draws once while still in front.
export const drawn = (page) =>
  page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

// Polls fn until it returns a truthy value; fails with what the last call returned (`what` may be
// a function, asked only then, for a text that tells what was seen). The default
// limit is generous: on two busy cores chromium's tab capture and Wine share the machine, and the
// waits here are for things to happen, not for how fast (timing rules pass their own limit).
export async function until(what, fn, ms = 30000) {
  const end = Date.now() + ms;
  let last;
  for (;;) {
    last = await fn();
    if (last) return last;
    if (Date.now() > end) {
      const said = typeof what === 'function' ? what() : what;
      assert.fail(`timed out waiting for ${said} (last: ${JSON.stringify(last)})`);
    }
    await sleep(50);
  }
}

// What a person does again on a busy machine: `act`, then up to `ms` for `done`, at most `times`
// in all; the last wait's failure is the test's.
export async function untilRetried(what, act, done, { times, ms }) {
  for (let attempt = 1; ; attempt++) {
    await act();
    try {
      return await until(what, done, ms);
    } catch (e) {
      if (attempt === times) throw e;
    }
  }
}

// kv_bridge_host on the fixed ports: one command line in, one answer line out.
export class BridgeHost {
  static async start(exe, runner) {
    // Every stream is a pipe of ours: under Wine the prefix's helper processes inherit the host's
    // streams and outlive it, and would hold the test runner's own streams open.
    const child = runner ? spawn(runner, [exe], { stdio: 'pipe' }) : spawn(exe, [], { stdio: 'pipe' });
    child.stderr.on('data', (d) => process.stderr.write(d));
    const host = new BridgeHost(child);
    const first = await host.line(30000);
    assert.equal(first, 'READY');
    return host;
  }
  constructor(child) {
    this.child = child;
    this.lines = [];
    this.waiters = [];
    createInterface({ input: child.stdout }).on('line', (l) => {
      const text = l.replace(/\r$/, '');
      const w = this.waiters.shift();
      if (w) w(text);
      else this.lines.push(text);
    });
  }
  line(ms = 10000) {
    if (this.lines.length) return Promise.resolve(this.lines.shift());
    return new Promise((resolve, reject) => {
      const t = setTimeout(() => reject(new Error('bridge host did not answer')), ms);
      this.waiters.push((l) => {
        clearTimeout(t);
        resolve(l);
      });
    });
  }
  async ask(command) {
    this.child.stdin.write(command + '\n');
    return this.line();
  }
  // {CODE, VALID, PAIRED, SURFACE, MANUAL, SEEN, FRAME}
  async status() {
    const words = (await this.ask('status')).split(' ');
    const s = {};
    for (let i = 0; i + 1 < words.length; i += 2) s[words[i]] = words[i + 1];
    return s;
  }
  async stop() {
    this.child.stdin.end();
    await new Promise((resolve) => (this.child.exitCode !== null ? resolve() : this.child.on('exit', resolve)));
    this.child.stdout.destroy();
    this.child.stderr.destroy();
  }
}

export function chromiumPath() {
  return process.env.KV_CHROMIUM || execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
}

// Without these, chromium keeps reaching for the network, which this machine refuses.
const quietFlags = [
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

const options = (headless, args) => ({
  executablePath: chromiumPath(),
  headless,
  // The sandbox cannot run as root; everyone else keeps it.
  chromiumSandbox: !(process.getuid && process.getuid() === 0),
  args: [...quietFlags, ...args],
});

// A browser for the phone's contexts (each context a fresh, private profile).
export function launch({ headless = true, args = [] } = {}) {
  return chromium.launch(options(headless, args));
}

// Chrome on the PC: an ordinary profile in a new empty folder. Capture handles reach the capturing
// page only from an ordinary profile, not from the private contexts of launch().
export async function launchPc({ headless = true, args = [] } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'kv-web-pc-'));
  const context = await chromium.launchPersistentContext(dir, {
    ...options(headless, args),
    viewport: { width: 900, height: 700 },
  });
  const close = context.close.bind(context);
  context.close = async () => {
    await close();
    rmSync(dir, { recursive: true, force: true });
  };
  return context;
}

// A phone: small touch screen, mobile viewport.
export const phoneDevice = {
  viewport: { width: 412, height: 860 },
  deviceScaleFactor: 2,
  isMobile: true,
  hasTouch: true,
  userAgent:
    'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0.0.0 Mobile Safari/537.36',
};

// Records console errors, page errors and CSP violations of every page of a context. Refusals the
// test provokes on purpose are expected with expect(path, status): chromium logs every 4xx answer
// as a console error; expect(path, 'net') allows a request the test cut off.
export class PageWatch {
  constructor() {
    this.problems = [];
    this.expected = [];
  }
  expect(path, status) {
    this.expected.push({ path, status });
  }
  async attach(context) {
    await context.addInitScript(() => {
      document.addEventListener('securitypolicyviolation', (e) => {
        console.error(`CSP violation: ${e.violatedDirective} ${e.blockedURI}`);
      });
    });
    const onPage = (page) => {
      page.on('console', (m) => {
        if (m.type() !== 'error') return;
        const text = m.text();
        const where = m.location().url || '';
        // An answer's status, or "net" for a request that got no answer.
        const code = /status of (\d+)/.exec(text);
        const status = code ? Number(code[1]) : /net::ERR_/.test(text) ? 'net' : null;
        if (status !== null && this.expected.some((e) => where.endsWith(e.path) && status === e.status)) return;
        this.problems.push(`${page.url()}: ${text} ${where}`);
      });
      page.on('pageerror', (e) => this.problems.push(`${page.url()}: uncaught ${e.message}`));
    };
    context.on('page', onPage);
    for (const p of context.pages()) onPage(p);
  }
  assertClean() {
    assert.deepEqual(this.problems, [], 'console errors or CSP violations');
  }
}

// Bridge calls as a page of that origin makes them (so Origin is the browser's own).
export function bridgeCall(page, path, body, key) {
  return page.evaluate(
    async ([p, b, k]) => {
      const r = await fetch(p, { method: 'POST', headers: { 'X-KV': '1', 'X-Key': k }, body: b });
      return { status: r.status, text: await r.text() };
    },
    [path, body, key],
  );
}
