// Loads the pages from the source tree in the system's Chromium with a stand-in
// for the host's bridge: posted commands are recorded, host events delivered.
import { execFileSync } from 'node:child_process';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
// The pages are modules, which a browser loads only from an origin of their own: web/ is
// served here, as the host serves it, without a server.
export const PAGE_ORIGIN = 'http://127.0.0.1:7';
export const PAGE = PAGE_ORIGIN + '/index.html?app=1';
const TYPES = { html: 'text/html', js: 'text/javascript', css: 'text/css', svg: 'image/svg+xml', png: 'image/png', jpg: 'image/jpeg' };
export const MEDIA = 'quiro-media://media';
export const SERVICE = 'http://127.0.0.1:9';

export function chromiumPath() {
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      return execFileSync('sh', ['-c', 'command -v ' + name], { encoding: 'utf8' }).trim();
    } catch (e) { /* next */ }
  }
  return '';
}

export async function launch() {
  const executablePath = chromiumPath();
  if (!executablePath) throw new Error('no chromium on PATH');
  // Chromium's own sandbox refuses to start as root.
  const args = process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [];
  return chromium.launch({ executablePath, args, headless: true });
}

// The same surface as the host's injected script: postMessage out, "message" in.
function bridge() {
  const posted = [];
  class WebView extends EventTarget {
    postMessage(message) { posted.push(message); }
  }
  const view = new WebView();
  if (!window.chrome) Object.defineProperty(window, 'chrome', { value: {}, configurable: true });
  Object.defineProperty(window.chrome, 'webview', { value: view, configurable: true });
  window.__posted = posted;
  window.__deliver = (data) => view.dispatchEvent(new MessageEvent('message', { data }));
}

export class Ui {
  constructor(context, page, errors) {
    this.context = context;
    this.page = page;
    this.errors = errors;
  }
  // Every command posted so far.
  posted() { return this.page.evaluate(() => window.__posted.slice()); }
  // The commands posted since the last call.
  async take() { return this.page.evaluate(() => window.__posted.splice(0)); }
  deliver(...events) { return this.page.evaluate((list) => { for (const e of list) window.__deliver(e); }, events); }
  text(selector) { return this.page.locator(selector).innerText(); }
  hidden(selector) { return this.page.$eval(selector, (n) => n.hidden || n.closest('[hidden]') !== null); }
  click(selector) { return this.page.click(selector); }
  eval(fn, arg) { return this.page.evaluate(fn, arg); }
  // Past the update cover and the stored sign-in, with the start's commands taken.
  async start({ handle = undefined } = {}) {
    await this.deliver({ type: 'update', phase: 'check', pct: 0, ver: '', cur: '0.2.3' },
      { type: 'update', phase: 'skip', pct: 0, ver: '', cur: '0.2.3' });
    if (handle === undefined) await this.deliver({ type: 'auth', state: 'out', handle: null, err: '' });
    else await this.deliver({ type: 'auth', state: 'in', handle, err: '' });
    return this.take();
  }
  async close() { await this.context.close(); }
}

export async function open(browser, { storage = {}, viewport = { width: 1280, height: 760 }, clock = false, routes } = {}) {
  const context = await browser.newContext({ viewport, locale: 'ko-KR', deviceScaleFactor: 1 });
  await context.addInitScript(bridge);
  await context.addInitScript((values) => {
    for (const [k, v] of Object.entries(values)) window.localStorage.setItem(k, v);
  }, storage);
  // Nothing leaves the machine: the service's address is answered here or refused.
  await context.route(/^https?:/, (route) => (routes ? routes(route) : route.abort()));
  await context.route(PAGE_ORIGIN + '/**', async (route) => {
    const name = new URL(route.request().url()).pathname.slice(1);
    const file = path.join(ROOT, 'web', name);
    if (!file.startsWith(path.join(ROOT, 'web') + path.sep)) return route.abort();
    try {
      const body = await readFile(file);
      return route.fulfill({ body, contentType: TYPES[path.extname(name).slice(1)] || 'application/octet-stream' });
    } catch (e) {
      return route.fulfill({ status: 404, body: '' });
    }
  });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  // A paused clock: time moves only when a test runs it forward. The installed clock runs
  // until it is paused, so it starts early enough that a slow machine cannot pass the pause.
  if (clock) {
    const start = new Date('2025-01-31T12:00:00Z');
    await page.clock.install({ time: new Date(start.getTime() - 60000) });
    await page.clock.pauseAt(start);
  }
  await page.goto(PAGE);
  return new Ui(context, page, errors);
}

// Events and objects the tests share.
export const rec = (game, state, name) => (name ? { type: 'game', game, state, name } : { type: 'game', game, state });
export const clip = (id, extra = {}) => Object.assign({ id, thumb: false, duration_ms: 32000, handle: 'maker', category: 'potg',
  likes: 3, views: 40, public: true, game: 'lol' }, extra);
export const catalogEvent = (view, game, clips, extra = {}) => Object.assign({ type: 'catalog', view, game, offset: 0, origin: SERVICE,
  data: clips === null ? null : { clips, more: false } }, extra);
