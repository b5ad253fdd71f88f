// Every screen and dialog at the smallest window (1024×640) and the usual one
// (1280×760): nothing outside the window, no sideways scrolling, no cut labels.
import assert from 'node:assert/strict';
import { after, before, it } from 'node:test';
import { launch, open } from './harness.mjs';
import { SCENES } from './scenes.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

function overflows() {
  const W = window.innerWidth, H = window.innerHeight, found = [];
  const name = (el) => el.tagName.toLowerCase() + (el.id ? '#' + el.id : '') + (el.className && typeof el.className === 'string' ? '.' + el.className.trim().split(/\s+/).join('.') : '');
  const style = (el) => getComputedStyle(el);
  const scrolls = (s) => /(auto|scroll)/.test(s.overflowX + ' ' + s.overflowY);
  const clips = (s) => s.overflowX === 'hidden' || s.overflowY === 'hidden' || s.clipPath !== 'none';
  for (const el of document.querySelectorAll('body *')) {
    if (el.closest('[hidden]') || !el.getClientRects().length) continue;
    const s = style(el);
    if (s.visibility === 'hidden' || s.position === 'fixed') continue;
    const r = el.getBoundingClientRect();
    if (!r.width || !r.height) continue;
    let up = el.parentElement, held = false;
    while (up && up !== document.body) {
      const u = style(up);
      if (scrolls(u) || clips(u)) { held = true; break; }
      up = up.parentElement;
    }
    if (!held && (r.right > W + 1 || r.bottom > H + 1 || r.left < -1 || r.top < -1)) found.push(name(el) + ' leaves the window');
    if (scrolls(s) && el.scrollWidth > el.clientWidth + 1) found.push(name(el) + ' scrolls sideways');
    if (el.tagName === 'BUTTON' && s.overflowX !== 'hidden' && el.scrollWidth > el.clientWidth + 1) found.push(name(el) + ' label is cut');
    // Korean wraps between words, never inside one ("있어 / 요.").
    const own = [...el.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.textContent).join('');
    if (/[\uac00-\ud7a3]/.test(own) && s.wordBreak !== 'keep-all') found.push(name(el) + ' breaks Korean words');
  }
  return found;
}

it('no screen overflows at 1024×640 or 1280×760', async () => {
  const problems = [];
  for (const scene of SCENES) {
    for (const [width, height] of [[1024, 640], [1280, 760]]) {
      const ui = await open(browser, { viewport: { width, height } });
      await scene.setup(ui);
      await ui.page.waitForTimeout(50);
      for (const p of await ui.eval(overflows)) problems.push(scene.name + ' at ' + width + '×' + height + ': ' + p);
      assert.deepEqual(ui.errors, [], scene.name);
      await ui.close();
    }
  }
  assert.deepEqual(problems, []);
});
