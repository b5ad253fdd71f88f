// The interface's entry: navigation, the update and login covers, the account line
// and the developer console; then the pages, in the order their listeners must run.
import {
  $, APP, el, onHostEvent, post, selectGame, session, setAuto, setSwitch, show,
} from './frame.js';
import * as clips from './clips.js';
import * as catalog from './catalog.js';
import * as home from './home.js';

console.log('quiro-page load ' + location.href);

document.querySelectorAll('[data-cmd]').forEach((b) => b.addEventListener('click', () => post(b.dataset.cmd)));
document.querySelectorAll('.nav').forEach((b) => b.addEventListener('click', () => show(b.dataset.page)));
document.querySelectorAll('.gtab').forEach((b) => b.addEventListener('click', () => selectGame(b.dataset.game)));
document.querySelectorAll('[data-auto]').forEach((b) => {
  setSwitch(b, session.auto === 'o');
  b.addEventListener('click', () => setAuto(session.auto === 'o' ? 'x' : 'o'));
});
$('#account').addEventListener('click', () => show(session.signedIn ? 'set' : 'login'));
document.querySelectorAll('.signin').forEach((b) => b.addEventListener('click', () => post('login')));
$('#setSignOut').addEventListener('click', () => post('logout'));
$('#loginSkip').addEventListener('click', () => show('home'));

if (APP) {
  document.title = 'QUIRO';
  $('#accountName').textContent = '로그인 필요';
  $('#setAccount').textContent = '로그인 필요';

  // Update cover: "skip" or "fail" ends the check, then the stored sign-in is asked for.
  let updateEnded = false;
  const endUpdate = () => {
    if (updateEnded) return;
    updateEnded = true;
    post('auth:check');
  };
  const setUpdate = (text, pct) => {
    $('#updText').textContent = text;
    $('#updBar').style.width = Math.max(0, Math.min(100, pct)) + '%';
  };
  // A host whose update check never speaks (it did not start, or the page was
  // loaded again) must not hold the cover up for ever.
  let updateSeen = false;
  setTimeout(() => { if (!updateSeen) endUpdate(); }, 10000);

  let signInTimer = 0;
  const setSignInEnabled = (on) => document.querySelectorAll('.signin').forEach((b) => { b.disabled = !on; });

  onHostEvent((e) => {
    if (e.type === 'update') {
      updateSeen = true;
      if (typeof e.cur === 'string' && e.cur) document.querySelectorAll('.verLabel').forEach((l) => { l.textContent = 'v' + e.cur; });
      const pct = Number.isFinite(e.pct) ? e.pct : 0;
      $('#updPct').textContent = '';
      if (e.phase === 'check') setUpdate('새 버전 확인 중…', 0);
      else if (e.phase === 'download') {
        setUpdate('v' + String(e.ver || '') + ' 받는 중…', pct);
        $('#updPct').textContent = Math.round(pct) + '%';
      } else if (e.phase === 'verify') setUpdate('진짜 QUIRO 파일인지 확인 중…', 100);
      else if (e.phase === 'restart') setUpdate('설치하고 다시 시작해요', 100);
      else if (e.phase === 'skip') endUpdate();
      else if (e.phase === 'fail') {
        setUpdate('업데이트 못 했어요 — 지금 버전으로 시작해요', 0);
        if (!updateEnded) setTimeout(endUpdate, 1500);
      }
    }
  });
  session.on('auth', (e) => {
    const waiting = e.state === 'wait';
    clearTimeout(signInTimer);
    setSignInEnabled(!waiting);
    if (waiting) signInTimer = setTimeout(() => setSignInEnabled(true), 3000);
    $('#loginHelp').textContent = waiting ? '브라우저에서 로그인을 완료하면 앱으로 돌아옵니다.'
      : (typeof e.err === 'string' && e.err ? e.err : '브라우저에서 카카오 또는 Google로 로그인해 주세요.');
    // No browser could be opened: the address, for the user to open it by hand.
    const byHand = waiting && typeof e.url === 'string' && /^https?:\/\//.test(e.url);
    if (byHand) $('#loginHelp').textContent = '브라우저를 열지 못했어요. 아래 주소를 브라우저에 붙여 넣어 로그인을 마쳐 주세요.';
    $('#loginUrl').hidden = !byHand;
    $('#loginUrl').value = byHand ? e.url : '';
    if (e.state === 'out') {
      $('#accountName').textContent = '로그인';
      $('#avatar').textContent = '?';
      $('#setAvatar').textContent = '?';
      $('#setAccount').textContent = '로그아웃 상태';
      $('#setSignOut').hidden = true;
      $('#setSignIn').hidden = false;
      if ($('#loginCover').hidden) show('home');
    } else if (e.state === 'in') {
      const handle = typeof e.handle === 'string' && e.handle ? e.handle : '';
      const name = handle ? '@' + handle : '아이디 정하기 전';
      const initial = handle ? handle.charAt(0).toUpperCase() : '?';
      $('#accountName').textContent = name;
      $('#avatar').textContent = initial;
      $('#setAvatar').textContent = initial;
      $('#setAccount').textContent = name + ' 으로 로그인됨';
      console.log('quiro-page account ' + name);
      $('#setSignOut').hidden = false;
      $('#setSignIn').hidden = true;
      show('home');
    }
  });
  // Developer console (Ctrl+Shift+F12): sends any command, lists the events that
  // follow (also on the console, for the window's smoke test), plays any media address.
  let devOpen = false;
  document.addEventListener('keydown', (e) => {
    if (!(e.ctrlKey && e.shiftKey && e.key === 'F12')) return;
    e.preventDefault();
    devOpen = true;
    $('#devConsole').hidden = false;
    $('#devCommand').focus();
  }, true);
  const devLine = (text, mine) => {
    const li = el('li', mine ? 'mine' : '', text);
    $('#devEvents').prepend(li);
    while ($('#devEvents').childElementCount > 200) $('#devEvents').lastChild.remove();
  };
  onHostEvent((e) => {
    if (!devOpen) return;
    const text = JSON.stringify(e);
    console.log('quiro-event ' + text);
    devLine(text, false);
  });
  $('#devSend').addEventListener('submit', (e) => {
    e.preventDefault();
    const input = $('#devCommand');
    console.log('quiro-typed ' + input.value);  // the window tests check their keys arrived
    post(input.value);
    devLine('> ' + input.value, true);
    input.value = '';
  });
  const devVideo = $('#devVideo');
  for (const name of ['playing', 'ended', 'error']) {
    devVideo.addEventListener(name, () => console.log('quiro-video ' + name + ' ' +
      (name === 'error' && devVideo.error ? devVideo.error.code : devVideo.currentSrc)));
  }
  $('#devPlay').addEventListener('submit', (e) => {
    e.preventDefault();
    console.log('quiro-typed ' + $('#devMedia').value);
    devVideo.src = $('#devMedia').value;
    devVideo.play().catch((err) => console.log('quiro-video refused ' + err.name));
  });
  $('#devClose').addEventListener('click', () => {
    $('#devConsole').hidden = true;
    devVideo.pause();
    devVideo.removeAttribute('src');
    devVideo.load();
  });

  clips.start();
  const showCatalog = catalog.start();
  const showHome = home.start();
  // The home column before the catalog: each asks the host for what it shows.
  session.on('page', showHome);
  session.on('page', showCatalog);
  show('update');
} else {
  show('home');
}
