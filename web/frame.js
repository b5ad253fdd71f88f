// The page frame: what every page shares (the host's bridge, element helpers, the
// patterns of names the host sends, stored settings) and the one session state.

export const $ = (selector, root) => (root || document).querySelector(selector);
export const APP = new URLSearchParams(location.search).has('app');
export const GAME_NAMES = { lol: '리그 오브 레전드', eternal_return: '이터널 리턴', valorant: '발로란트' };
// Local recordings, clips and the death cam replay are served here by the host.
export const MEDIA_ORIGIN = 'quiro-media://media';

// Names the host hands out; anything else is never put into a command or an address.
export const RECORDING_NAME = /^[0-9]{8}-[0-9]{6}$/;
export const CLIP_ID = /^[A-Za-z0-9_-]{12}$/;
export const validOrigin = (o) => typeof o === 'string' && /^https?:\/\/[A-Za-z0-9.:[\]-]+$/.test(o);

// Storage may be missing or refuse access; that reads as the default.
export function readSetting(key) {
  try { return window.localStorage.getItem(key); } catch (e) { return null; }
}
export function writeSetting(key, value) {
  try { window.localStorage.setItem(key, value); } catch (e) { /* kept for this page life only */ }
}

// One element with a class and a text; page text never goes in as markup.
export function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined && text !== null) node.textContent = String(text);
  return node;
}
export function post(command) {
  const view = window.chrome && window.chrome.webview;
  if (view) view.postMessage(command);
}
export function onHostEvent(handler) {
  const view = window.chrome && window.chrome.webview;
  if (!view) return;
  view.addEventListener('message', (e) => {
    const data = e.data;
    if (data && typeof data === 'object' && typeof data.type === 'string') handler(data);
  });
}
export function setSwitch(button, on) { button.setAttribute('aria-checked', on ? 'true' : 'false'); }
export function switchOn(button) { return button.getAttribute('aria-checked') === 'true'; }

// One click listener on a list that is redrawn: the handler gets the element under
// `selector` that was clicked, inside `list`.
export function onListClick(list, selector, handler) {
  list.addEventListener('click', (e) => {
    const target = e.target instanceof Element ? e.target.closest(selector) : null;
    if (target && list.contains(target)) handler(target, e);
  });
}

// The session: who is signed in, the chosen game, the page shown and the AUTO switch.
// Listeners run in the order they were added:
//   'auth' (the host's auth event, after signedIn and handle follow it),
//   'page' (the page name), 'game' (the game key), 'auto' ('o' or 'x'),
//   'manual-record' (point the user at the manual recording button).
const listeners = new Map();
export const session = {
  signedIn: false,
  handle: '',
  game: 'lol',
  page: '',
  auto: readSetting('quiro.auto') === 'x' ? 'x' : 'o',
  // Recording name -> Eternal Return match id, found by the home column for the uploads.
  matchIds: new Map(),
  on(name, handler) {
    if (!listeners.has(name)) listeners.set(name, []);
    listeners.get(name).push(handler);
  },
  emit(name, value) {
    for (const handler of listeners.get(name) || []) handler(value);
  },
};

// The first listener of all, so that every page sees the session already changed.
onHostEvent((e) => {
  if (e.type !== 'auth') return;
  if (e.state === 'out') {
    session.signedIn = false;
    session.handle = '';
  } else if (e.state === 'in') {
    session.signedIn = true;
    session.handle = typeof e.handle === 'string' ? e.handle : '';
  }
  session.emit('auth', e);
});

export function setAuto(value) {
  session.auto = value === 'x' ? 'x' : 'o';
  writeSetting('quiro.auto', session.auto);
  document.querySelectorAll('[data-auto]').forEach((b) => setSwitch(b, session.auto === 'o'));
  session.emit('auto', session.auto);
}

const TITLES = { home: 'HOME', mine: 'MY CLIPS', shorts: 'SHORTS', set: 'SETTINGS' };
export function show(page) {
  if (APP && page === 'mine' && !session.signedIn) page = 'login';
  $('#updateCover').hidden = page !== 'update';
  $('#loginCover').hidden = page !== 'login';
  $('#pageTitle').textContent = TITLES[page] || 'HOME';
  document.querySelectorAll('.screen.static').forEach((s) => {
    s.hidden = APP ? !(s.id === 'screen-set' && page === 'set') : s.id !== (page === 'set' ? 'screen-set' : 'preview');
  });
  document.querySelectorAll('.nav').forEach((b) => b.classList.toggle('on', b.dataset.page === page));
  session.page = page;
  document.documentElement.dataset.page = page;
  console.log('quiro-page show ' + page);
  $('#frame').classList.toggle('noside', page !== 'home');
  session.emit('page', page);
}

export function selectGame(game) {
  if (!GAME_NAMES[game]) return;
  session.game = game;
  document.querySelectorAll('.gtab').forEach((b) => {
    b.classList.toggle('on', b.dataset.game === game);
    b.setAttribute('aria-selected', b.dataset.game === game ? 'true' : 'false');
  });
  session.emit('game', game);
  show('home');
}
