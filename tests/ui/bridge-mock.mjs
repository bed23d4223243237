// Shared by the page tests: serves ui/ over http://127.0.0.1, starts Debian's
// Chromium through playwright-core, and opens a page with a recording mock of
// the shell bridge (window.__SAMBRIQUEL__) injected before any page script.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const UI_DIR = join(ROOT, 'ui');
// The program embeds these from the npm package under vendor/; served the same way here.
const PDFJS = join(ROOT, 'node_modules', 'pdfjs-dist');
const VENDOR = {
  '/vendor/pdf.min.mjs': join(PDFJS, 'legacy', 'build', 'pdf.min.mjs'),
  '/vendor/pdf.worker.min.mjs': join(PDFJS, 'legacy', 'build', 'pdf.worker.min.mjs'),
  '/vendor/LICENSE-pdfjs.txt': join(PDFJS, 'LICENSE'),
};
const CHROMIUM = process.env.SAMBRIQUEL_CHROMIUM || '/usr/bin/chromium';

// Every new context gets a browser window whose omnibox popup is a web page of
// its own, preloaded in a renderer: well over a second of CPU per test for a
// window nobody sees, and on two cores it slowed every page beside it. Each
// navigation also started a spare renderer for a next page that, in a context
// closed after one test, never comes. A later --disable-features replaces
// playwright's, so its list (playwright-core 1.66.0) comes first.
const PLAYWRIGHT_DISABLED_FEATURES = [
  'AvoidUnnecessaryBeforeUnloadCheckSync', 'DestroyProfileOnBrowserClose', 'HttpsUpgrades',
  'HttpsFirstBalancedModeAutoEnable', 'LensOverlay', 'MediaRouter', 'PaintHolding',
  'SuppressFullscreenFromUnfocusedView', 'ThirdPartyStoragePartitioning', 'AvoidCorsURLLoaderRestartOnRedirect',
  'TcpPortRandomizationWin', 'OptimizationHints', 'NetworkTimeServiceQuerying', 'AimEnabled',
  'PreconnectToSearch', 'msForceBrowserSignIn', 'msEdgeUpdateLaunchServicesPreferredVersion',
];
const UNUSED_RENDERERS = ['WebUIOmniboxPopup', 'WebUIOmniboxAimPopup', 'WebUIOmniboxFullPopup', 'SpareRendererForSitePerProcess'];
const CHROMIUM_ARGS = ['--no-sandbox', `--disable-features=${[...PLAYWRIGHT_DISABLED_FEATURES, ...UNUSED_RENDERERS].join(',')}`];

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8', '.ttf': 'font/ttf', '.png': 'image/png', '.txt': 'text/plain; charset=utf-8', '.svg': 'image/svg+xml',
};

function serveUi() {
  const server = createServer(async (req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
    try {
      const body = await readFile(Object.hasOwn(VENDOR, path) ? VENDOR[path] : join(UI_DIR, path));
      res.writeHead(200, { 'content-type': TYPES[extname(path)] || 'application/octet-stream' });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

export function settings(extra = {}) {
  return {
    projetor: 'holyrics', host: '127.0.0.1', port: 8091, token: 'tok', device: null, channel: null,
    live: true, auto_start: false, onboarded: true, advance_delay_s: 0, auto_update: true, ensaio: false,
    use_cloud: false, send_logs: true, modo_musica: true, modo_biblia: true, leitura_pronta: true,
    leitura_falta: [], citacao_pronta: true, versao_biblia: 'ARA', leitura_corte: { limite: 0 },
    biblias: [], modelos: {}, ...extra,
  };
}

export function bootstrap(extra = {}, settingsExtra = {}) {
  return {
    version: '3.8.9', os: 'linux', server: 'https://example.invalid', mic: 'granted', startup: false,
    running: false, permissions: [], pending_update: null, settings: settings(settingsExtra),
    novidades: null, demo: false, frozen: true, logo: null, ...extra,
  };
}

// Runs inside the page before its scripts. `cfg.answers` maps a command name to
// its answer: a JSON value, {__reject: text}, {__after: ms, value} (answered that
// much later), {__seq: [values…]} (one per call,
// the last repeated) or "__merge" (save_settings: merge the patch into the
// bootstrap's settings and answer the result).
function installMock(cfg) {
  const mock = { calls: [], handlers: {}, answers: cfg.answers, settings: null, seqAt: {} };
  window.__mock = mock;
  const copy = (v) => (v === undefined ? null : JSON.parse(JSON.stringify(v)));
  const answer = (name, args) => {
    const a = mock.answers[name];
    if (a === '__merge') {
      if (!mock.settings) mock.settings = copy(mock.answers.bootstrap.settings);
      if (args && args.patch && typeof args.patch === 'object') Object.assign(mock.settings, args.patch);
      return Promise.resolve(copy(mock.settings));
    }
    if (a && typeof a === 'object' && '__reject' in a) return Promise.reject(a.__reject);
    if (a && typeof a === 'object' && '__after' in a) return new Promise((r) => setTimeout(() => r(copy(a.value)), a.__after));
    if (a && typeof a === 'object' && Array.isArray(a.__seq)) {
      const i = Math.min(mock.seqAt[name] || 0, a.__seq.length - 1);
      mock.seqAt[name] = i + 1;
      return Promise.resolve(copy(a.__seq[i]));
    }
    return Promise.resolve(copy(a));
  };
  const record = (name, args) => mock.calls.push({ name, args: copy(args ?? {}) });
  const bridge = {
    invoke(name, args) {
      record(name, args);
      return answer(name, args);
    },
    listen(event, handler) {
      (mock.handlers[event] ||= []).push(handler);
      return Promise.resolve(() => {
        mock.handlers[event] = mock.handlers[event].filter((h) => h !== handler);
      });
    },
  };
  if (cfg.janela) {
    bridge.janela = { label: cfg.janela };
    for (const op of ['minimize', 'toggleMaximize', 'close']) {
      bridge.janela[op] = () => {
        record('janela.' + op, {});
        return Promise.resolve();
      };
    }
  }
  mock.emit = (event, payload) => {
    for (const h of mock.handlers[event] || []) h({ event, payload });
  };
  if (cfg.bridgeDelayMs === null) return;
  if (cfg.bridgeDelayMs > 0) setTimeout(() => { window.__SAMBRIQUEL__ = bridge; }, cfg.bridgeDelayMs);
  else window.__SAMBRIQUEL__ = bridge;
}

export async function startBrowser() {
  const server = await serveUi();
  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS });
  const base = `http://127.0.0.1:${server.address().port}/`;
  return {
    browser,
    base,
    async close() {
      await browser.close();
      await new Promise((r) => server.close(r));
    },
  };
}

const DEFAULT_ANSWERS = {
  list_devices: [],
  save_settings: '__merge',
  mic_permission: 'granted',
  power: true,
  open_holyrics: { ok: true },
  ensaio_aviso: null,
  aviso_atual: null,
};

// Opens `file` ("index.html" or "aviso.html") with the mock bridge. Options:
// boot (bootstrap answer), answers (more answers), bridgeDelayMs (null: never),
// janela (window label, or null for none), clock (install a fake clock at this
// time, running), pausedClock (the same, standing still until the test moves
// it), viewport, waitReady (wait for the start-up's last log line), context (open
// in this browser context, sharing its local storage, instead of a new one).
export async function openPage(env, file, opts = {}) {
  const shared = opts.context ?? null;
  const context = shared ?? (await env.browser.newContext({ viewport: opts.viewport || { width: 1280, height: 860 } }));
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  const answers = { ...DEFAULT_ANSWERS, bootstrap: opts.boot || bootstrap(), ...(opts.answers || {}) };
  const cfg = { answers, bridgeDelayMs: opts.bridgeDelayMs ?? 0, janela: opts.janela === undefined ? 'main' : opts.janela };
  if (opts.clock !== undefined) await page.clock.install({ time: opts.clock });
  if (opts.pausedClock !== undefined) {
    // Installed a minute early: the clock runs until it is paused, and pausing
    // cannot go back in time.
    await page.clock.install({ time: new Date(opts.pausedClock.getTime() - 60000) });
    await page.clock.pauseAt(opts.pausedClock);
  }
  await page.addInitScript(installMock, cfg);
  await page.goto(env.base + file);
  const p = new PageDriver(page, context, errors, shared !== null);
  if (file === 'index.html' && opts.waitReady !== false) await p.waitForCall('log_js', (a) => a.msg.startsWith('interface pronta'));
  return p;
}

export class PageDriver {
  constructor(page, context, errors, sharedContext = false) {
    this.page = page;
    this.context = context;
    this.errors = errors;
    this.sharedContext = sharedContext;
  }

  calls(name) {
    return this.page.evaluate((n) => window.__mock.calls.filter((c) => !n || c.name === n), name ?? null);
  }

  async clearCalls() {
    await this.page.evaluate(() => { window.__mock.calls.length = 0; });
  }

  async waitForCall(name, pred = () => true, timeout = 15000) {
    const deadline = Date.now() + timeout;
    for (;;) {
      const found = (await this.calls(name)).find((c) => pred(c.args));
      if (found) return found;
      if (Date.now() > deadline) throw new Error(`no call of ${name} matched; calls: ${JSON.stringify(await this.calls())}`);
      await new Promise((r) => setTimeout(r, 20));
    }
  }

  async logs() {
    return (await this.calls('log_js')).map((c) => c.args.msg);
  }

  // An application event to the page ("zentivalo" unless told otherwise).
  async emit(payload, event = 'zentivalo') {
    await this.page.evaluate(([e, p]) => window.__mock.emit(e, p), [event, payload]);
  }

  async answer(name, value) {
    await this.page.evaluate(([n, v]) => { window.__mock.answers[n] = v; }, [name, value]);
  }

  // Real key events into whatever has the focus: plain text is typed key by key,
  // "{Key}" is pressed ("{Backspace}", "{Control+A}", "{Home}"), and
  // "{Paste:text}" puts the text on the clipboard and presses Control+V.
  async keys(sequence) {
    for (const part of sequence.split(/(\{[^}]+\})/)) {
      if (!part) continue;
      if (part.startsWith('{Paste:')) {
        await this.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(this.page.url()).origin });
        await this.page.evaluate((t) => navigator.clipboard.writeText(t), part.slice(7, -1));
        await this.page.keyboard.press('Control+V');
      } else if (part.startsWith('{')) {
        await this.page.keyboard.press(part.slice(1, -1));
      } else {
        await this.page.keyboard.type(part);
      }
    }
  }

  // Empties the field with real keys (all of it selected, then deleted) and types `sequence`.
  async typeInto(selector, sequence) {
    await this.page.click(selector);
    await this.keys('{Control+A}{Backspace}' + sequence);
  }

  text(selector) {
    return this.page.locator(selector).first().innerText();
  }

  html(selector) {
    return this.page.locator(selector).first().innerHTML();
  }

  visible(selector) {
    return this.page.locator(selector).first().isVisible();
  }

  async toasts() {
    return this.page.$$eval('#toasts .toast', (els) => els.map((e) => ({ text: e.textContent, kind: e.className.replace('toast', '').trim() })));
  }

  // Lets pending promise callbacks of the page run.
  // Works with a paused fake clock too (no timers involved).
  async settle() {
    for (let i = 0; i < 3; i++) await this.page.evaluate(() => Promise.resolve());
  }

  // Closes the page's own context; a page opened in a shared one closes alone.
  async close() {
    if (this.sharedContext) await this.page.close();
    else await this.context.close();
  }
}
