// Screenshots of every screen and dialog into docs/screens/, with real events
// through the stand-in bridge: node tests/web/screens.mjs
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launch, open, ROOT } from './harness.mjs';
import { SCENES } from './scenes.mjs';

const out = path.join(ROOT, 'docs', 'screens');
fs.mkdirSync(out, { recursive: true });
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'quiro-screens-'));
const run = (cmd, args) => execFileSync(cmd, args, { stdio: ['ignore', 'ignore', 'inherit'] });

// Media the stand-in service and games folder serve: abstract pictures and moving patterns.
const thumbs = [];
for (let i = 0; i < 8; i++) {
  const file = path.join(tmp, 'thumb' + i + '.jpg');
  const hue = ['#ff4655', '#3ddc97', '#f5c451', '#5aa9ff', '#c86bff', '#ff8a5c', '#2fe0cf', '#ff3d9a'][i];
  run('convert', ['-size', '180x320', '-seed', String(100 + i), 'plasma:' + hue + '-#0f1923', '-blur', '0x6', '-resize', '360x640!',
    '(', '-size', '360x640', 'gradient:rgba(0,0,0,0)-rgba(0,0,0,0.7)', ')', '-composite', '-quality', '80', file]);
  thumbs.push(fs.readFileSync(file));
}
const video = (name, size, source) => {
  const file = path.join(tmp, name);
  run('ffmpeg', ['-loglevel', 'error', '-f', 'lavfi', '-i', source + (source.includes('=') ? ':' : '=') + 'size=' + size + ':rate=25', '-t', '6',
    '-c:v', 'libvpx-vp9', '-b:v', '400k', '-deadline', 'realtime', '-pix_fmt', 'yuv420p', '-f', 'webm', file]);
  return fs.readFileSync(file);
};
const tall = video('tall.webm', '360x640', 'mandelbrot');
const wide = video('wide.webm', '640x360', 'life=mold=10:ratio=0.15:death_color=#0f1923:life_color=#ff4655');

function routes(route) {
  const url = new URL(route.request().url());
  const thumb = /^\/api\/client\/thumb\/([A-Za-z0-9_-]{12})\.jpg$/.exec(url.pathname);
  if (thumb) return route.fulfill({ body: thumbs[thumb[1].charCodeAt(11) % thumbs.length], contentType: 'image/jpeg' });
  if (/^\/api\/client\/video\//.test(url.pathname)) return route.fulfill({ body: tall, contentType: 'video/webm' });
  if (url.pathname.startsWith('/_media/')) {
    const landscape = url.pathname.includes('/deathcam/') || url.pathname.includes('/death/') || url.pathname.includes('/moments/');
    return route.fulfill({ body: landscape ? wide : tall, contentType: 'video/webm' });
  }
  return route.abort();
}
// The games folder of the host, as the service's stand-in address here.
function mediaOrigin() {
  const desc = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, 'src');
  Object.defineProperty(HTMLMediaElement.prototype, 'src', {
    configurable: true,
    get() { return desc.get.call(this); },
    set(v) { desc.set.call(this, String(v).replace('quiro-media://media/', 'http://127.0.0.1:9/_media/')); },
  });
}

const browser = await launch();
for (const { name, size, setup } of SCENES) {
  const ui = await open(browser, { viewport: { width: size[0], height: size[1] }, routes });
  await ui.context.addInitScript(mediaOrigin);
  await ui.page.reload();
  await setup(ui);
  await ui.page.waitForTimeout(700);
  const file = path.join(out, name + '.png');
  await ui.page.screenshot({ path: file });
  await ui.close();
  console.log('wrote', path.relative(ROOT, file));
}
await browser.close();
fs.rmSync(tmp, { recursive: true, force: true });
