// Capture script: runs inside a shared tab (the touch test page, or any page an extension injects
// it into), names the tab with a capture handle and carries out the phone's clicks, scrolling and
// typing there. Its completion value is the handle, for the extension that injected it.
(() => {
  'use strict';
  const bridgeOrigin = 'http://127.0.0.1:39380';
  const scrollStep = 220;
  const textTypes = new Set(['text', 'search', 'tel', 'url']);

  // randomUUID exists only in secure contexts; an injected copy may run on a plain http page.
  const uuid = () => {
    if (crypto.randomUUID) return crypto.randomUUID();
    const b = crypto.getRandomValues(new Uint8Array(16));
    b[6] = (b[6] & 0x0f) | 0x40;
    b[8] = (b[8] & 0x3f) | 0x80;
    const h = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
    return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
  };

  const handle = 'kv-' + uuid();
  try {
    navigator.mediaDevices.setCaptureHandleConfig({
      handle,
      exposeOrigin: true,
      permittedOrigins: [bridgeOrigin],
    });
  } catch {
    // Not a top-level document, or no capture handles in this browser: the PC page then sees no
    // handle and shares the tab view only.
  }

  let active = true;
  let selectedField = null;

  const editable = (el) =>
    el &&
    el === selectedField &&
    el === document.activeElement &&
    (el instanceof HTMLTextAreaElement || (el instanceof HTMLInputElement && textTypes.has(el.type))) &&
    !el.readOnly &&
    !el.disabled;

  const changed = (el) => el.dispatchEvent(new Event('input', { bubbles: true }));

  const typeText = (el, text) => {
    const start = el.selectionStart;
    const end = el.selectionEnd;
    if (el.maxLength >= 0 && el.value.length - (end - start) + text.length > el.maxLength) return;
    el.setRangeText(text, start, end, 'end');
    changed(el);
  };

  const pressKey = (el, name) => {
    const start = el.selectionStart;
    const end = el.selectionEnd;
    if (name === 'Backspace') {
      if (start !== end) {
        el.setRangeText('', start, end, 'end');
      } else if (start > 0) {
        // One code point: both halves of a surrogate pair (an emoji) go together.
        const low = el.value.charCodeAt(start - 1);
        const high = start > 1 ? el.value.charCodeAt(start - 2) : 0;
        const width = low >= 0xdc00 && low <= 0xdfff && high >= 0xd800 && high <= 0xdbff ? 2 : 1;
        el.setRangeText('', start - width, start, 'end');
      } else {
        return;
      }
    } else if (name === 'Enter' && el instanceof HTMLTextAreaElement) {
      el.setRangeText('\n', start, end, 'end');
    } else {
      return;
    }
    changed(el);
  };

  const untouchable = (el) =>
    el instanceof HTMLIFrameElement ||
    el instanceof HTMLFrameElement ||
    el instanceof HTMLObjectElement ||
    el instanceof HTMLEmbedElement ||
    (el instanceof HTMLInputElement && (el.type === 'password' || el.type === 'file'));

  const scrollable = (el) => {
    for (let n = el; n && n !== document.documentElement && n !== document.body; n = n.parentElement) {
      // Content taller than the box, and a box that can actually scroll it.
      if (n.scrollHeight > n.clientHeight && /^(auto|scroll|overlay)$/.test(getComputedStyle(n).overflowY)) {
        return n;
      }
    }
    return null;
  };

  const onInput = (msg) => {
    if (!active || !msg || msg.type !== 'kv-touch' || msg.handle !== handle) return;
    if (typeof msg.command !== 'string') return;
    const command = msg.command;
    const [type, a, b] = command.split(' ');
    if (type === 'text' || type === 'key') {
      const el = document.activeElement;
      if (!editable(el)) return;
      if (type === 'text') typeText(el, command.slice(5));
      else pressKey(el, a);
      return;
    }
    if (type !== 'click' && type !== 'up' && type !== 'down') return;
    const nx = Number(a);
    const ny = Number(b);
    if (!Number.isFinite(nx) || !Number.isFinite(ny)) return;
    const target = document.elementFromPoint(
      (nx / 65535) * (window.innerWidth - 1),
      (ny / 65535) * (window.innerHeight - 1),
    );
    if (!target || untouchable(target)) return;
    if (type === 'click') {
      selectedField = null;
      if (typeof target.focus === 'function') target.focus({ preventScroll: true });
      if (typeof target.click === 'function') target.click();
      else target.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, view: window }));
      if (document.activeElement === target) selectedField = target;
      return;
    }
    const dy = type === 'up' ? -scrollStep : scrollStep;
    const box = scrollable(target);
    if (box) box.scrollBy(0, dy);
    else window.scrollBy(0, dy);
  };

  const onRuntime = (msg) => onInput(msg);
  const runtime = globalThis.chrome && chrome.runtime && chrome.runtime.onMessage;
  let channel = null;

  const cleanup = () => {
    active = false;
    selectedField = null;
    if (channel) channel.close();
    if (runtime) runtime.removeListener(onRuntime);
  };
  window.addEventListener('pagehide', cleanup, { once: true });

  if (location.origin === bridgeOrigin) {
    channel = new BroadcastChannel(handle);
    channel.onmessage = (e) => onInput(e.data);
  } else {
    // A second injection into the same document replaces the first.
    if (typeof window.kvCleanup === 'function') window.kvCleanup();
    window.kvCleanup = cleanup;
    if (runtime) runtime.addListener(onRuntime);
  }
  return handle;
})();
