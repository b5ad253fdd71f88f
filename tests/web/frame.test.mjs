// The page frame: start-up, the update cover, the account, navigation and settings.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { launch, open } from './harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const STARTS = [
  { storage: {}, sent: ['recording:on', 'deathcam:on', 'media:cleanup', 'tray:on', 'startup:check', 'hotkey:119', 'momentkey:off'] },
  { storage: { 'quiro.recording': 'off', 'quiro.deathCam': 'off', 'quiro.keepMedia': 'on', 'quiro.closeToTray': 'off', 'quiro.hotkey': 'F2' },
    sent: ['recording:off', 'deathcam:off', 'media:keep', 'tray:off', 'startup:check', 'hotkey:113', 'momentkey:off'] },
  // Anything but "off" is on, anything but "on" keeps nothing; an unknown key is F8.
  { storage: { 'quiro.recording': 'yes', 'quiro.deathCam': '', 'quiro.keepMedia': 'yes', 'quiro.closeToTray': 'OFF', 'quiro.hotkey': 'A' },
    sent: ['recording:on', 'deathcam:on', 'media:cleanup', 'tray:on', 'startup:check', 'hotkey:119', 'momentkey:off'] },
  { storage: { 'quiro.hotkey': 'ScrollLock' }, sent: ['recording:on', 'deathcam:on', 'media:cleanup', 'tray:on', 'startup:check', 'hotkey:145', 'momentkey:off'] },
];

describe('start-up', () => {
  it('sends the stored settings and the start check, then waits on the update cover', async () => {
    for (const { storage, sent } of STARTS) {
      const ui = await open(browser, { storage });
      assert.deepEqual(await ui.posted(), sent, JSON.stringify(storage));
      assert.equal(await ui.hidden('#updateCover'), false);
      assert.equal(await ui.eval(() => document.title), 'QUIRO');
      assert.equal(await ui.text('#accountName'), '로그인 필요');
      assert.deepEqual(ui.errors, []);
      await ui.close();
    }
  });

  const PHASES = [
    [{ phase: 'check', pct: 0, ver: '' }, '새 버전 확인 중…', '0%'],
    [{ phase: 'download', pct: 42, ver: '0.2.4' }, 'v0.2.4 받는 중…', '42%'],
    [{ phase: 'verify', pct: 100, ver: '0.2.4' }, '진짜 QUIRO 파일인지 확인 중…', '100%'],
    [{ phase: 'restart', pct: 100, ver: '0.2.4' }, '설치하고 다시 시작해요', '100%'],
    [{ phase: 'fail', pct: 0, ver: '0.2.4' }, '업데이트 못 했어요 — 지금 버전으로 시작해요', '0%'],
  ];
  it('shows each update phase with its bar and version', async () => {
    const ui = await open(browser);
    for (const [event, text, width] of PHASES) {
      await ui.deliver(Object.assign({ type: 'update', cur: '0.2.9' }, event));
      assert.equal(await ui.text('#updText'), text);
      assert.equal(await ui.eval(() => document.getElementById('updBar').style.width), width);
    }
    assert.deepEqual(await ui.eval(() => [...document.querySelectorAll('.verLabel')].map((l) => l.textContent)),
      ['v0.2.9', 'v0.2.9', 'v0.2.9']);
    await ui.close();
  });

  it('asks for the stored sign-in at once on "skip", 1500 ms after "fail", and after 10 s of silence', async () => {
    const cases = [
      { events: [{ phase: 'check' }, { phase: 'skip' }], before: 0, after: 0 },
      { events: [{ phase: 'check' }, { phase: 'fail', ver: '0.2.4' }], before: 1499, after: 1 },
      { events: [], before: 9999, after: 1 },
    ];
    for (const c of cases) {
      const ui = await open(browser, { clock: true });
      await ui.take();
      await ui.deliver(...c.events.map((e) => Object.assign({ type: 'update', pct: 0, ver: '', cur: '0.2.3' }, e)));
      if (c.before) {
        await ui.page.clock.runFor(c.before);
        assert.deepEqual(await ui.posted(), [], JSON.stringify(c));
        await ui.page.clock.runFor(c.after);
      }
      assert.deepEqual(await ui.take(), ['auth:check'], JSON.stringify(c));
      await ui.deliver({ type: 'update', phase: 'skip', pct: 0, ver: '', cur: '0.2.3' });
      await ui.page.clock.runFor(20000);
      assert.deepEqual(await ui.take(), [], 'asked once');
      assert.equal(await ui.hidden('#updateCover'), false, 'the cover stays until the account is known');
      await ui.deliver({ type: 'auth', state: 'out', handle: null, err: '' });
      assert.equal(await ui.hidden('#updateCover'), true);
      assert.equal(await ui.text('#pageTitle'), 'HOME');
      await ui.close();
    }
  });
});

describe('account', () => {
  const AUTH = [
    { event: { state: 'in', handle: 'tester', err: '' }, name: '@tester', avatar: 'T', line: '@tester 으로 로그인됨', signOut: true },
    { event: { state: 'in', handle: null, err: '' }, name: '아이디 정하기 전', avatar: '?', line: '아이디 정하기 전 으로 로그인됨', signOut: true },
    { event: { state: 'out', handle: null, err: '연결이 끊겼어요. 다시 로그인해 주세요' }, name: '로그인', avatar: '?', line: '로그아웃 상태',
      signOut: false, help: '연결이 끊겼어요. 다시 로그인해 주세요' },
    { event: { state: 'out', handle: null, err: '' }, name: '로그인', avatar: '?', line: '로그아웃 상태', signOut: false,
      help: '브라우저에서 카카오 또는 Google로 로그인해 주세요.' },
  ];
  it('shows the account of every "auth" event', async () => {
    const ui = await open(browser);
    await ui.start({ handle: 'first' });
    for (const c of AUTH) {
      await ui.deliver(Object.assign({ type: 'auth' }, c.event));
      assert.equal(await ui.text('#accountName'), c.name);
      assert.equal(await ui.text('#avatar'), c.avatar);
      assert.equal(await ui.eval(() => document.getElementById('setAccount').textContent), c.line);
      assert.equal(await ui.eval(() => !document.getElementById('setSignOut').hidden), c.signOut);
      assert.equal(await ui.eval(() => !document.getElementById('setSignIn').hidden), !c.signOut);
      if (c.help) assert.equal(await ui.eval(() => document.getElementById('loginHelp').textContent), c.help);
      assert.equal(await ui.text('#pageTitle'), 'HOME');
    }
    await ui.close();
  });

  it('holds the sign-in buttons while the browser is open, for 3 s at most, and stays on the cover after a refusal', async () => {
    const ui = await open(browser, { clock: true });
    await ui.start();
    await ui.click('#account');
    assert.equal(await ui.hidden('#loginCover'), false);
    await ui.click('#loginBtn');
    assert.deepEqual(await ui.take(), ['login']);
    await ui.deliver({ type: 'auth', state: 'wait', handle: null, err: '' });
    const disabled = () => ui.eval(() => [...document.querySelectorAll('.signin')].map((b) => b.disabled));
    assert.deepEqual(await disabled(), [true, true]);
    assert.equal(await ui.eval(() => document.getElementById('loginHelp').textContent), '브라우저에서 로그인을 완료하면 앱으로 돌아옵니다.');
    await ui.page.clock.runFor(2999);
    assert.deepEqual(await disabled(), [true, true]);
    await ui.page.clock.runFor(1);
    assert.deepEqual(await disabled(), [false, false]);
    await ui.deliver({ type: 'auth', state: 'out', handle: null, err: '로그인이 취소됐어요' });
    assert.equal(await ui.hidden('#loginCover'), false);
    assert.equal(await ui.eval(() => document.getElementById('loginHelp').textContent), '로그인이 취소됐어요');
    await ui.click('#loginSkip');
    assert.equal(await ui.hidden('#loginCover'), true);
    assert.equal(await ui.text('#pageTitle'), 'HOME');
    await ui.close();
  });

  it('without a browser to open, the cover gives the sign-in address to open by hand', async () => {
    const ui = await open(browser);
    await ui.start();
    await ui.click('#account');
    const url = 'http://127.0.0.1:4567/login?desktop=1&port=5555&state=AAAAAAAAAAAAAAAAAAAAAA&challenge=' + 'c'.repeat(43);
    await ui.deliver({ type: 'auth', state: 'wait', handle: null, err: '브라우저를 열지 못했어요', url });
    assert.equal(await ui.hidden('#loginUrl'), false);
    assert.equal(await ui.eval(() => document.getElementById('loginUrl').value), url);
    assert.match(await ui.text('#loginHelp'), /주소를 브라우저에 붙여 넣어/);
    // A browser opened the next time: no address; nor for anything but a web address.
    for (const next of [{ err: '' }, { err: '', url: 'javascript:alert(1)' }]) {
      await ui.deliver(Object.assign({ type: 'auth', state: 'wait', handle: null }, next));
      assert.equal(await ui.hidden('#loginUrl'), true);
      assert.equal(await ui.eval(() => document.getElementById('loginUrl').value), '');
    }
    await ui.deliver({ type: 'auth', state: 'wait', handle: null, err: '브라우저를 열지 못했어요', url });
    await ui.deliver({ type: 'auth', state: 'out', handle: null, err: '로그인이 취소됐어요' });
    assert.equal(await ui.hidden('#loginUrl'), true);
    await ui.close();
  });

  it('sends the League recording setting again at every sign-in, and "logout" from settings', async () => {
    const ui = await open(browser, { storage: { 'quiro.recording': 'off' } });
    const sent = await ui.start({ handle: 'tester' });
    assert.equal(sent.filter((c) => c === 'recording:off').length, 2);
    await ui.click('.nav[data-page="set"]');
    await ui.click('#setSignOut');
    assert.deepEqual(await ui.take(), ['logout']);
    await ui.close();
  });
});

describe('navigation', () => {
  const PAGES = [
    { signedIn: false, click: '.nav[data-page="mine"]', title: 'HOME', login: true, sent: [] },
    { signedIn: true, click: '.nav[data-page="mine"]', title: 'MY CLIPS', login: false, sent: ['catalog:mine|lol'] },
    { signedIn: false, click: '.nav[data-page="shorts"]', title: 'SHORTS', login: false, sent: ['catalog:home|lol'] },
    { signedIn: false, click: '.nav[data-page="set"]', title: 'SETTINGS', login: false, sent: [], settings: true },
    { signedIn: true, click: '#account', title: 'SETTINGS', login: false, sent: [], settings: true },
    { signedIn: false, click: '#account', title: 'HOME', login: true, sent: [] },
    { signedIn: false, click: '.gtab[data-game="valorant"]', title: 'HOME', login: false, sent: ['catalog:rank|valorant'], side: true },
    { signedIn: true, click: '.gtab[data-game="valorant"]', title: 'HOME', login: false,
      sent: ['game:history|valorant|2', 'stats', 'catalog:rank|valorant'], side: true },
    { signedIn: true, click: '.gtab[data-game="eternal_return"]', title: 'HOME', login: false, sent: ['stats', 'catalog:rank|eternal_return'], side: true },
  ];
  it('shows each page with its title and asks for its catalog view', async () => {
    for (const c of PAGES) {
      const ui = await open(browser);
      await ui.start({ handle: c.signedIn ? 'tester' : undefined });
      await ui.click(c.click);
      const label = JSON.stringify(c);
      assert.equal(await ui.text('#pageTitle'), c.title, label);
      assert.equal(await ui.hidden('#loginCover'), !c.login, label);
      assert.equal(await ui.hidden('#screen-set'), !c.settings, label);
      assert.equal(await ui.hidden('#side'), !c.side, label);
      assert.equal(await ui.hidden('#catalog'), !c.sent.some((s) => s.startsWith('catalog:')), label);
      assert.deepEqual(await ui.take(), c.sent, label);
      await ui.close();
    }
  });

  it('window buttons send their command', async () => {
    const ui = await open(browser);
    await ui.take();
    for (const cmd of ['min', 'max', 'close']) await ui.click('[data-cmd="' + cmd + '"]');
    assert.deepEqual(await ui.take(), ['min', 'max', 'close']);
    await ui.close();
  });
});

describe('settings', () => {
  const TOGGLES = [
    { id: '#setRecording', key: 'quiro.recording', sent: 'recording:off', stored: 'off' },
    { id: '#setDeathCam', key: 'quiro.deathCam', sent: 'deathcam:off', stored: 'off' },
    { id: '#setKeepMedia', key: 'quiro.keepMedia', sent: 'media:keep', stored: 'on' },
    { id: '#setTray', key: 'quiro.closeToTray', sent: 'tray:off', stored: 'off' },
    { id: '#setQuality', key: null, sent: null },
    { id: '#setGameAudio', key: null, sent: null },
  ];
  it('each toggle sends its command and keeps its choice', async () => {
    const ui = await open(browser);
    await ui.start();
    await ui.click('.nav[data-page="set"]');
    await ui.take();
    for (const t of TOGGLES) {
      await ui.click(t.id);
      assert.deepEqual(await ui.take(), t.sent ? [t.sent] : [], t.id);
      if (t.key) assert.equal(await ui.eval((k) => localStorage.getItem(k), t.key), t.stored);
    }
    await ui.click('#setRecording');
    assert.deepEqual(await ui.take(), ['recording:on']);
    await ui.close();
  });

  it('start with the session: off until the host answers, then the opposite of its state', async () => {
    const ui = await open(browser);
    await ui.start();
    await ui.click('.nav[data-page="set"]');
    assert.equal(await ui.eval(() => document.getElementById('setStartup').disabled), true);
    const steps = [
      { event: { enabled: true, ok: true }, line: 'Windows에 로그인하면 트레이에서 실행돼요.', sends: 'startup:off' },
      { event: { enabled: true, ok: false }, line: '자동 실행 설정을 바꾸지 못했어요.', sends: 'startup:off' },
      { event: { enabled: false, ok: true }, line: 'Windows에 로그인하면 트레이에서 실행돼요.', sends: 'startup:on' },
      // A desktop other than Windows, named by the host: its own words.
      { event: { enabled: false, ok: true, desktop: 'linux', tray: true }, line: '데스크톱에 로그인하면 트레이에서 실행돼요.',
        name: '로그인할 때 실행', sends: 'startup:on' },
      { event: { enabled: true, ok: true, desktop: 'linux', tray: false }, line: '데스크톱에 로그인하면 창을 내린 채로 실행돼요.',
        name: '로그인할 때 실행', tray: '이 데스크톱에는 트레이가 없어요. 창을 닫으면 내려 두고 계속 녹화를 기다려요.', sends: 'startup:off' },
    ];
    for (const s of steps) {
      await ui.deliver(Object.assign({ type: 'startup' }, s.event));
      assert.equal(await ui.text('#startupLine'), s.line);
      assert.equal(await ui.text('#startupName'), s.name || 'Windows 시작 시 실행');
      assert.equal(await ui.text('#trayLine'), s.tray || '창을 닫아도 트레이에서 계속 녹화를 기다려요.');
      assert.equal(await ui.eval(() => document.getElementById('setStartup').getAttribute('aria-checked')), String(s.event.enabled));
      await ui.click('#setStartup');
      assert.equal(await ui.eval(() => document.getElementById('setStartup').disabled), true);
      assert.deepEqual(await ui.take(), [s.sends]);
    }
    await ui.close();
  });

  it('AUTO: the two switches move together, are stored and restart the review clock', async () => {
    const ui = await open(browser, { storage: { 'quiro.auto': 'x' } });
    await ui.start();
    const states = () => ui.eval(() => [...document.querySelectorAll('[data-auto]')].map((b) => b.getAttribute('aria-checked')));
    assert.deepEqual(await states(), ['false', 'false']);
    await ui.click('#topbar [data-auto]');
    assert.deepEqual(await states(), ['true', 'true']);
    assert.equal(await ui.eval(() => localStorage.getItem('quiro.auto')), 'o');
    await ui.click('.nav[data-page="set"]');
    await ui.click('#screen-set [data-auto]');
    assert.equal(await ui.eval(() => localStorage.getItem('quiro.auto')), 'x');
    assert.deepEqual(await ui.take(), []);
    await ui.close();
  });

  it('choosing AI goes through the notice; only "AI 사용" changes the method', async () => {
    const ui = await open(browser);
    await ui.start();
    const mode = () => ui.eval(() => [document.querySelector('#modeBox .on').dataset.mode, localStorage.getItem('quiro.mode')]);
    await ui.click('#modeBox [data-mode="model"]');
    assert.equal(await ui.hidden('#aiNotice'), false);
    await ui.click('#aiNoticeCancel');
    assert.deepEqual(await mode(), ['kill', null]);
    await ui.click('#modeBox [data-mode="model"]');
    await ui.click('#aiNoticeOk');
    assert.deepEqual(await mode(), ['model', 'model']);
    await ui.click('#modeBox [data-mode="kill"]');
    assert.equal(await ui.hidden('#aiNotice'), true);
    assert.deepEqual(await mode(), ['kill', 'kill']);
    await ui.click('.gtab[data-game="eternal_return"]');
    assert.equal(await ui.hidden('#modeBox'), true);
    assert.equal(await ui.eval(() => { const b = document.getElementById('modeFixed'); return !b.hidden && b.disabled && b.textContent; }), 'AI');
    await ui.close();
  });
});

describe('recording hotkey', () => {
  // Each step: a key pressed while choosing (or "blur"), then the host's answer.
  const CHOICES = [
    { press: 'F9', sent: ['hotkey:off', 'hotkey:120'], stored: 'F9', shown: 'F9', note: '' },
    { press: 'Pause', sent: ['hotkey:off', 'hotkey:19'], stored: 'Pause', shown: 'Pause', note: '' },
    { press: 'Insert', sent: ['hotkey:off', 'hotkey:45'], stored: 'Insert', shown: 'Insert', note: '' },
    { press: 'Escape', sent: ['hotkey:off', 'hotkey:119'], stored: null, shown: 'F8', note: '' },
    { press: 'KeyA', sent: ['hotkey:off', 'hotkey:119'], stored: null, shown: 'F8', note: 'F1~F12, Pause, Scroll Lock, Insert 중에서 골라 주세요.' },
    { press: 'Shift', then: 'F12', sent: ['hotkey:off', 'hotkey:123'], stored: 'F12', shown: 'F12', note: '' },
    { press: 'Tab', then: 'F1', sent: ['hotkey:off', 'hotkey:112'], stored: 'F1', shown: 'F1', note: '' },
    { press: 'blur', sent: ['hotkey:off', 'hotkey:119'], stored: null, shown: 'F8', note: '' },
  ];
  it('picks only the allowed keys and sends every end of a choice', async () => {
    for (const c of CHOICES) {
      const ui = await open(browser);
      await ui.start();
      await ui.deliver({ type: 'hotkey', ok: true });
      await ui.click('.nav[data-page="set"]');
      await ui.click('#hotkeyBtn');
      assert.equal(await ui.text('#hotkeyBtn'), '키를 누르세요');
      if (c.press === 'blur') await ui.eval(() => document.getElementById('hotkeyBtn').blur());
      else await ui.page.keyboard.press(c.press);
      if (c.then) await ui.page.keyboard.press(c.then);
      const label = JSON.stringify(c);
      assert.deepEqual(await ui.take(), c.sent, label);
      assert.equal(await ui.eval(() => localStorage.getItem('quiro.hotkey')), c.stored, label);
      assert.equal(await ui.text('#hotkeyBtn'), c.shown, label);
      assert.equal(await ui.eval(() => document.getElementById('hotkeyWarn').textContent), c.note, label);
      await ui.close();
    }
  });

  it('an occupied key falls back to the working one, or asks for another', async () => {
    const ui = await open(browser);
    await ui.start();
    await ui.eval(() => { window.announced = []; document.addEventListener('quiro:hotkey', (e) => window.announced.push(e.detail)); });
    await ui.deliver({ type: 'hotkey', ok: true });
    await ui.click('.nav[data-page="set"]');
    await ui.click('#hotkeyBtn');
    await ui.page.keyboard.press('F9');
    assert.deepEqual(await ui.take(), ['hotkey:off', 'hotkey:120']);
    await ui.deliver({ type: 'hotkey', ok: false });
    assert.equal(await ui.eval(() => document.getElementById('hotkeyWarn').textContent), 'F9 키를 다른 프로그램이 쓰고 있어요. F8 로 되돌렸어요.');
    assert.deepEqual(await ui.take(), ['hotkey:119']);
    assert.equal(await ui.eval(() => localStorage.getItem('quiro.hotkey')), 'F8');
    assert.equal(await ui.text('#hotkeyBtn'), 'F8');
    await ui.deliver({ type: 'hotkey', ok: true });
    // The fallback itself taken meanwhile: nothing left to fall back to.
    await ui.click('#hotkeyBtn');
    await ui.page.keyboard.press('F4');
    await ui.deliver({ type: 'hotkey', ok: false });
    assert.deepEqual(await ui.take(), ['hotkey:off', 'hotkey:115', 'hotkey:119']);
    await ui.deliver({ type: 'hotkey', ok: false });
    assert.equal(await ui.eval(() => document.getElementById('hotkeyWarn').textContent), 'F8 키를 다른 프로그램이 쓰고 있어요. 다른 키를 골라 주세요.');
    assert.deepEqual(await ui.take(), []);
    assert.deepEqual(await ui.eval(() => window.announced), ['F8', 'F8', '']);
    await ui.close();
  });

  it('with no working key before, the first refusal asks for another key', async () => {
    const ui = await open(browser);
    await ui.start();
    await ui.deliver({ type: 'hotkey', ok: false });
    assert.equal(await ui.eval(() => document.getElementById('hotkeyWarn').textContent), 'F8 키를 다른 프로그램이 쓰고 있어요. 다른 키를 골라 주세요.');
    assert.deepEqual(await ui.take(), []);
    await ui.close();
  });
});

describe('moment hotkey', () => {
  // Each: the stored keys, a key pressed on the moment key's button (or "blur"), then what went out.
  const CHOICES = [
    { press: 'F9', sent: ['momentkey:off', 'momentkey:120'], stored: 'F9', shown: 'F9', note: '' },
    { press: 'Escape', sent: ['momentkey:off', 'momentkey:off'], stored: null, shown: '없음', note: '' },
    { press: 'KeyA', sent: ['momentkey:off', 'momentkey:off'], stored: null, shown: '없음', note: 'F1~F12, Pause, Scroll Lock, Insert 중에서 골라 주세요.' },
    // The recording key is not the moment key's to take.
    { press: 'F8', sent: ['momentkey:off', 'momentkey:off'], stored: null, shown: '없음', note: '녹화 단축키와 같은 키예요. 다른 키를 골라 주세요.' },
    { storage: { 'quiro.momentkey': 'F10' }, press: 'Delete', sent: ['momentkey:off', 'momentkey:off'], stored: '', shown: '없음', note: '' },
    { storage: { 'quiro.momentkey': 'F10' }, press: 'blur', sent: ['momentkey:off', 'momentkey:121'], stored: 'F10', shown: 'F10', note: '' },
  ];
  it('picks from the recording key\'s list, none by default, Delete for none', async () => {
    for (const c of CHOICES) {
      const ui = await open(browser, { storage: c.storage || {} });
      const label = JSON.stringify(c);
      assert.equal((await ui.start()).filter((m) => m.startsWith('momentkey:')).pop(),
        c.storage ? 'momentkey:121' : 'momentkey:off', label);
      await ui.click('.nav[data-page="set"]');
      await ui.click('#momentKeyBtn');
      assert.equal(await ui.text('#momentKeyBtn'), '키를 누르세요');
      if (c.press === 'blur') await ui.eval(() => document.getElementById('momentKeyBtn').blur());
      else await ui.page.keyboard.press(c.press);
      assert.deepEqual(await ui.take(), c.sent, label);
      assert.equal(await ui.eval(() => localStorage.getItem('quiro.momentkey')), c.stored === null && c.storage ? 'F10' : c.stored, label);
      assert.equal(await ui.text('#momentKeyBtn'), c.shown, label);
      assert.equal(await ui.eval(() => document.getElementById('momentKeyWarn').textContent), c.note, label);
      await ui.close();
    }
  });

  it('the recording key cannot take the moment key; an occupied moment key asks for another', async () => {
    const ui = await open(browser, { storage: { 'quiro.momentkey': 'F9' } });
    await ui.start();
    await ui.deliver({ type: 'hotkey', ok: true });
    await ui.take();
    await ui.click('.nav[data-page="set"]');
    await ui.click('#hotkeyBtn');
    await ui.page.keyboard.press('F9');
    assert.deepEqual(await ui.take(), ['hotkey:off', 'hotkey:119']);
    assert.equal(await ui.eval(() => document.getElementById('hotkeyWarn').textContent), '방금 장면 저장 키와 같은 키예요. 다른 키를 골라 주세요.');
    assert.equal(await ui.text('#hotkeyBtn'), 'F8');
    await ui.deliver({ type: 'momentkey', ok: false });
    assert.equal(await ui.eval(() => document.getElementById('momentKeyWarn').textContent), 'F9 키를 다른 프로그램이 쓰고 있어요. 다른 키를 골라 주세요.');
    assert.deepEqual(await ui.take(), []);
    await ui.close();
  });
});

