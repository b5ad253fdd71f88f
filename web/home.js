// The home column (current game, manual recording, AI download, match history,
// death clips, statistics), the hot key choosers and the saved-moment notice.
import {
  $, GAME_NAMES, MEDIA_ORIGIN, RECORDING_NAME, el, onHostEvent, onListClick, post, readSetting, session, show,
  writeSetting,
} from './frame.js';
import { confirmAiSummary } from './clips.js';

// Sets up the home column; returns what it does when a page is shown.
export function start() {
  // Eternal Return match lookup: built, but not opened to users in this build.
  const ER_HISTORY = false;
  const DEATH_CLIP = /^death_([0-9]+)_([0-9]+)m([0-9]+)s\.mp4$/;
  const MANUAL = ['eternal_return', 'valorant'];
  const MULTIKILL = { 2: '더블킬', 3: '트리플킬', 4: '쿼드라킬', 5: '펜타킬' };
  const NOTICES = {
    window_unavailable: '녹화할 게임 창을 찾지 못했어요.',
    window_not_ready: '게임 창을 복원한 뒤 다시 녹화를 눌러 주세요.',
    recording_tools_missing: '녹화 도구(FFmpeg) 파일이 없어요.',
    recording_folder_error: '녹화 폴더를 만들지 못했어요.',
    capture_start_failed: '영상 캡처를 시작하지 못했어요. capture.log를 확인해 주세요.',
    busy: '다른 게임을 녹화 중이에요.',
    storage_low: '녹화할 디스크 공간이 부족해요.',
  };
  const ENDS = ['recorded', 'stopped', 'failed', 'storage_pending'];

  let homeShown = false;
  let recording = null, pending = null, saving = null, snapshot = null, recStart = 0;
  const notices = { eternal_return: '', valorant: '' };
  let hotkeyName = '', momentKeyName = '';

  const clockText = (seconds) => {
    const s = Math.max(0, Math.floor(Number(seconds) || 0));
    return Math.floor(s / 60) + ':' + String(s % 60).padStart(2, '0');
  };
  const count = (n) => (Number.isSafeInteger(n) ? n : 0);

  // ---- Current game.
  function namesOf(player, active) {
    const names = new Set([active]);
    for (const k of ['riotId', 'riotIdGameName', 'summonerName']) if (typeof player[k] === 'string' && player[k]) names.add(player[k]);
    return names;
  }
  function findPlayer(players, active) {
    if (!Array.isArray(players) || typeof active !== 'string' || !active) return null;
    const exact = players.find((p) => p && (p.riotId === active || p.riotIdGameName === active || p.summonerName === active));
    if (exact || !active.includes('#')) return exact || null;
    // Clients of the name change answer "name#TAG" for a player listed by the name alone.
    const name = active.slice(0, active.lastIndexOf('#'));
    const named = players.filter((p) => p && (p.riotIdGameName === name || p.summonerName === name));
    return named.length === 1 ? named[0] : null;
  }
  function ownEvents(events, names) {
    const out = [];
    if (!Array.isArray(events)) return out;
    for (const ev of events) {
      if (!ev || typeof ev !== 'object') continue;
      let text = '';
      if (ev.EventName === 'ChampionKill') {
        if (names.has(ev.KillerName)) text = '적 처치';
        else if (names.has(ev.VictimName)) text = '전사';
        else if (Array.isArray(ev.Assisters) && ev.Assisters.some((a) => names.has(a))) text = '어시스트';
      } else if (ev.EventName === 'Multikill' && names.has(ev.KillerName) && MULTIKILL[ev.KillStreak]) {
        text = MULTIKILL[ev.KillStreak];
      }
      if (text) out.push({ text, time: ev.EventTime, kind: text === '전사' ? 'death' : text === '어시스트' ? 'assist' : 'kill' });
    }
    return out.slice(-4).reverse();
  }
  function renderLeague(panel) {
    if (saving === 'lol') { panel.append(el('p', 'hint', '녹화를 저장하는 중…')); return; }
    if (recording !== 'lol') { panel.append(el('p', 'hint', '진행 중인 경기가 없어요.')); return; }
    const me = snapshot && findPlayer(snapshot.players, snapshot.active);
    if (!me) { panel.append(el('p', 'hint', '경기 정보를 불러오는 중…'), momentButton()); return; }
    const champion = typeof me.championName === 'string' ? me.championName : '';
    const card = el('div', 'champ');
    card.append(el('span', 'champicon', champion.charAt(0) || '?'));
    const who = el('div', 'champwho');
    who.append(el('b', '', champion));
    const live = el('span', 'live', '녹화 중 ' + clockText(snapshot.stats && snapshot.stats.gameTime));
    who.append(live);
    card.append(who);
    const scores = me.scores || {};
    const kda = el('div', 'kda');
    kda.append(el('b', '', count(scores.kills)), el('i', '', '/'), el('b', 'd', count(scores.deaths)), el('i', '', '/'),
      el('b', '', count(scores.assists)));
    card.append(kda);
    panel.append(card);
    const list = el('ul', 'feedlist');
    for (const ev of ownEvents(snapshot.events, namesOf(me, snapshot.active))) {
      const li = el('li', ev.kind);
      li.append(el('span', 't', clockText(ev.time)), el('span', '', ev.text));
      list.append(li);
    }
    if (list.childElementCount) panel.append(list);
    panel.append(momentButton());
  }
  // "방금 장면 저장" while a recording runs: the last 30 seconds become a clip.
  function momentButton() {
    const button = el('button', 'btn ghost momentbtn');
    button.id = 'momentSave';
    button.append(el('span', '', '방금 장면 저장'));
    if (momentKeyName) button.append(el('kbd', '', momentKeyName));
    button.addEventListener('click', () => post('moment:save'));
    return button;
  }
  function renderManual(panel, game) {
    const mine = recording === game;
    const button = el('button', 'btn recbtn ' + (mine ? 'stop' : 'red'));
    button.id = 'manualRec';
    button.append(el('span', 'recdot'), el('span', '', mine ? '녹화 종료 · AI 요약' : '녹화 시작'));
    if (hotkeyName) button.append(el('kbd', '', hotkeyName));
    button.disabled = pending !== null || saving !== null || (recording !== null && !mine);
    button.addEventListener('click', () => {
      if (!session.signedIn) { show('login'); return; }
      if (recording === game) {
        pending = game;
        post('recording:stop');
        renderGame();
      } else {
        confirmAiSummary(() => {
          pending = game;
          post('recording:' + game);
          renderGame();
        });
      }
    });
    panel.append(button);
    let text;
    if (saving === game) text = '녹화를 저장하는 중…';
    else if (mine) text = '녹화 중 · ' + clockText((Date.now() - recStart) / 1000);
    else if (notices[game]) text = notices[game];
    else if (recording !== null) text = '다른 게임 녹화가 끝나면 시작할 수 있어요.';
    else text = '게임을 연 뒤 녹화를 시작하세요. 녹화가 끝나면 AI로 요약해요.';
    const line = el('p', 'hint manualline', text);
    if (mine) line.classList.add('live');
    panel.append(line);
    if (mine && saving !== game) panel.append(momentButton());
  }
  function renderGame() {
    $('#gameTitle').textContent = '이번 판 · ' + GAME_NAMES[session.game];
    const panel = $('#gamePanel');
    panel.textContent = '';
    if (session.game === 'lol') renderLeague(panel);
    else renderManual(panel, session.game);
  }
  // The manual recording's clock moves while it runs.
  setInterval(() => { if (homeShown && recording && recording === session.game && MANUAL.includes(recording)) renderGame(); }, 1000);
  function flashManual() {
    const button = $('#manualRec');
    if (!button) return;
    button.classList.remove('flash');
    void button.offsetWidth;
    button.classList.add('flash');
    button.focus();
  }
  session.on('manual-record', flashManual);

  function onGame(e) {
    const game = e.game, state = e.state;
    if (!GAME_NAMES[game]) return;
    if (pending === game) pending = null;
    if (state === 'rec') {
      recording = game;
      saving = null;
      recStart = Date.now();
      if (game === 'lol') snapshot = null;
      if (MANUAL.includes(game)) notices[game] = '';
    } else if (state === 'saving') {
      saving = game;
    } else if (ENDS.includes(state)) {
      if (recording === game) recording = null;
      if (saving === game) saving = null;
      if (game === 'lol') snapshot = null;
      if (MANUAL.includes(game)) notices[game] = state === 'recorded' ? '녹화 저장 완료 · AI 요약 시작' : '녹화를 저장하지 못했어요.';
      if ((state === 'recorded' || state === 'stopped') && game === session.game && homeShown) requestHistory();
      // The match of a finished Eternal Return recording, for its uploads.
      if (state === 'recorded' && game === 'eternal_return' && RECORDING_NAME.test(String(e.name))) erLookup(e.name);
    } else if (NOTICES[state] && MANUAL.includes(game)) {
      notices[game] = NOTICES[state];
    }
    renderGame();
  }

  // ---- AI model files.
  let aiAsked = false, aiDownload = false;
  const gb = (bytes) => (bytes / 1073741824).toFixed(1);
  function aiView(text, buttonText, disabled) {
    $('#aiBox').hidden = false;
    $('#aiText').textContent = text;
    const button = $('#aiBtn');
    button.hidden = buttonText === null;
    if (buttonText !== null) { button.textContent = buttonText; button.disabled = disabled; }
  }
  $('#aiBtn').addEventListener('click', () => {
    aiDownload = true;
    aiView('AI 요약 파일을 받는 중이에요. 앱을 켜 두세요.', '받는 중…', true);
    $('#aiBar').hidden = false;
    post('ai:prepare');
  });
  function onAi(e) {
    if (e.state === 'progress') {
      if (!Number.isSafeInteger(e.done) || !(Number(e.total) > 0)) return;
      const share = Math.max(0, Math.min(1, e.done / e.total));
      const permille = Math.floor(share * 1000);
      $('#aiBar').hidden = false;
      $('#aiFill').style.width = permille / 10 + '%';
      $('#aiFill').dataset.permille = String(permille);
      aiView('AI 요약 파일 받는 중 · ' + gb(e.done) + ' / ' + gb(e.total) + 'GB', Math.floor(share * 100) + '%', true);
    } else if (e.state === 'ready') {
      $('#aiBar').hidden = true;
      if (aiDownload) aiView('AI 준비 완료 · 게임이 끝나면 바로 요약해요.', null);
      else $('#aiBox').hidden = true;
    } else if (e.state === 'missing' || e.state === 'failed') {
      $('#aiBar').hidden = true;
      if (e.state === 'missing') aiView('AI 요약 파일(약 3.4GB)을 미리 받아 두면 게임이 끝나자마자 요약해요.', 'AI 미리 받기', false);
      else aiView('AI 파일을 받지 못했어요. 인터넷 연결과 디스크 공간(약 4GB)을 확인해 주세요.', '다시 받기', false);
    }
  }

  // ---- Match history and death clips.
  let historyRequest = 0;
  function historyMessage(text) {
    const list = $('#historyList');
    list.textContent = '';
    list.append(el('li', 'empty', text));
  }
  function requestHistory() {
    $('#erBox').hidden = session.game !== 'eternal_return';
    $('#historyList').hidden = session.game === 'eternal_return';
    if (session.game === 'eternal_return') { renderEr(); return; }
    // The host lists recordings only for a signed-in user.
    if (!session.signedIn) { historyMessage('로그인하면 저장된 경기 기록을 볼 수 있어요.'); return; }
    historyRequest += 1;
    post('game:history|' + session.game + '|' + historyRequest);
    historyMessage('기록을 불러오는 중…');
  }
  const dateLabel = (name) => Number(name.substring(4, 6)) + '/' + Number(name.substring(6, 8)) + ' ' +
    name.substring(9, 11) + ':' + name.substring(11, 13);
  function leagueSummary(data) {
    if (!data || typeof data !== 'object') return null;
    const me = findPlayer(data.players, data.active);
    if (!me) return null;
    const names = namesOf(me, data.active);
    let kills = 0, deaths = 0, assists = 0, result = '';
    for (const ev of Array.isArray(data.events) ? data.events : []) {
      if (!ev || typeof ev !== 'object') continue;
      if (ev.EventName === 'ChampionKill') {
        if (names.has(ev.KillerName)) kills += 1;
        if (names.has(ev.VictimName)) deaths += 1;
        if (Array.isArray(ev.Assisters) && ev.Assisters.some((a) => names.has(a))) assists += 1;
      } else if (ev.EventName === 'GameEnd') {
        result = ev.Result === 'Win' ? '승리' : ev.Result === 'Lose' ? '패배' : '';
      }
    }
    return { champion: typeof me.championName === 'string' ? me.championName : '', kills, deaths, assists, result };
  }
  function onHistory(e) {
    if (e.game !== session.game || e.request !== String(historyRequest)) return;
    const list = $('#historyList');
    list.textContent = '';
    const games = Array.isArray(e.games) ? e.games : [];
    for (const entry of games) {
      if (!entry || typeof entry.name !== 'string' || !RECORDING_NAME.test(entry.name)) continue;
      const li = el('li', 'hentry');
      const sum = e.game === 'lol' ? leagueSummary(entry.data) : null;
      const top = el('div', 'htop');
      if (sum) {
        top.append(el('span', 'hicon', sum.champion.charAt(0) || '?'));
        const who = el('div', 'hwho');
        who.append(el('b', '', sum.champion), el('small', '', dateLabel(entry.name)));
        top.append(who);
        if (sum.result) top.append(el('span', 'result ' + (sum.result === '승리' ? 'win' : 'lose'), sum.result));
        top.append(el('span', 'hkda', sum.kills + '/' + sum.deaths + '/' + sum.assists));
      } else {
        top.append(el('span', 'hicon plain', '▶'));
        const who = el('div', 'hwho');
        who.append(el('b', '', '녹화 완료'), el('small', '', dateLabel(entry.name)));
        top.append(who);
      }
      li.append(top);
      const deaths = e.game === 'lol' && Array.isArray(entry.deaths) ? entry.deaths.filter((d) => typeof d === 'string' && DEATH_CLIP.test(d)) : [];
      if (deaths.length) {
        const button = el('button', 'btn small ghost deathbtn', '데스 상황 보기 (' + deaths.length + ')');
        deathsOf.set(button, { name: entry.name, deaths });
        li.append(button);
      }
      list.append(li);
    }
    if (!list.childElementCount) historyMessage('이 게임의 저장된 경기 기록이 없어요.');
  }

  // The death clips of each history entry's button, for the list's one listener.
  const deathsOf = new WeakMap();
  onListClick($('#historyList'), '.deathbtn', (button) => {
    const entry = deathsOf.get(button);
    if (entry) openDeaths(entry.name, entry.deaths);
  });
  // A clip's delete button: its video lets go of the file first.
  onListClick($('#deathList'), '.deathfoot button', (del) => {
    const li = del.closest('li.death');
    if (!li || !deathRecording) return;
    del.disabled = true;
    const v = li.querySelector('video');
    v.pause();
    v.removeAttribute('src');
    v.load();
    post('death:delete|' + deathRecording + '|' + li.dataset.file);
  });

  const deathDialog = $('#deathDialog');
  let deathRecording = '';
  function closeDeaths() {
    deathDialog.querySelectorAll('video').forEach((v) => { v.pause(); v.removeAttribute('src'); v.load(); });
    $('#deathList').textContent = '';
    deathDialog.hidden = true;
    deathRecording = '';
  }
  function openDeaths(name, files) {
    closeDeaths();
    deathRecording = name;
    $('#deathTitle').textContent = '데스 상황 · ' + dateLabel(name);
    const list = $('#deathList');
    for (const file of files) {
      const m = DEATH_CLIP.exec(file);
      if (!m) continue;
      const li = el('li', 'death');
      li.dataset.file = file;
      const v = el('video');
      v.controls = true;
      v.muted = true;
      v.preload = 'metadata';
      v.playsInline = true;
      v.src = MEDIA_ORIGIN + '/' + name + '/death/' + file;
      const foot = el('div', 'deathfoot');
      const label = el('span', 'dlabel', Number(m[1]) + '번째 데스 · ' + Number(m[2]) + ':' + m[3]);
      const del = el('button', 'btn small ghost', '삭제');
      foot.append(label, del);
      li.append(v, foot);
      list.append(li);
    }
    deathDialog.hidden = false;
    $('#deathClose').focus();
  }
  $('#deathClose').addEventListener('click', closeDeaths);
  deathDialog.addEventListener('keydown', (e) => { if (e.key === 'Escape') closeDeaths(); });
  function onDeathDeleted(e) {
    if (!deathDialog.hidden && e.game === deathRecording) {
      const li = [...$('#deathList').children].find((c) => c.dataset.file === e.file);
      if (li) {
        if (e.ok === true) li.remove();
        else {
          const v = li.querySelector('video');
          v.src = MEDIA_ORIGIN + '/' + deathRecording + '/death/' + e.file;
          li.querySelector('button').disabled = false;
          const label = li.querySelector('.dlabel');
          if (!label.textContent.endsWith(' · 삭제하지 못했어요')) label.textContent += ' · 삭제하지 못했어요';
          label.classList.add('bad');
        }
      }
      if (!$('#deathList').childElementCount) closeDeaths();
    }
    if (homeShown) requestHistory();
  }

  // ---- Eternal Return lookup (off in this build).
  let erHandle = '', erNickname = '', erRequest = 0;
  const erMatches = session.matchIds, erAttempts = new Map(), erTimers = new Map();
  const erKey = () => 'quiro.er.nickname.' + erHandle;
  function renderEr() {
    const box = $('#erBox');
    box.textContent = '';
    if (!ER_HISTORY) { box.append(el('p', 'hint', '이터널 리턴 경기 기록 조회는 작업 중이에요. 곧 열릴 예정이에요.')); return; }
    const form = el('form', 'erform');
    const input = el('input');
    input.maxLength = 40;
    input.placeholder = '이터널 리턴 닉네임';
    input.value = erNickname;
    form.append(input, el('button', 'btn small', '조회'));
    form.addEventListener('submit', (ev) => {
      ev.preventDefault();
      erNickname = input.value.trim().slice(0, 40);
      if (erHandle) writeSetting(erKey(), erNickname);
      erLookup('');
    });
    box.append(form, el('ul', 'erlist'));
  }
  function erLookup(recordingName) {
    if (!ER_HISTORY || !session.signedIn || !erNickname) return;
    if (recordingName) {
      const n = (erAttempts.get(recordingName) || 0) + 1;
      if (n > 12) return;
      erAttempts.set(recordingName, n);
    }
    erRequest += 1;
    post('er:games|' + erRequest + '|' + encodeURIComponent(erNickname) + '|' + recordingName);
  }
  function onErGames(e) {
    if (!ER_HISTORY) return;
    const data = e.data && typeof e.data === 'object' ? e.data : {};
    const rec = typeof e.recording === 'string' ? e.recording : '';
    if (rec) {
      const id = data.match && data.match.id !== undefined ? String(data.match.id) : '';
      if (/^[0-9]{1,15}$/.test(id)) erMatches.set(rec, id);
      else if ((e.status === 200 || e.status === 502) && !erTimers.has(rec)) {
        erTimers.set(rec, setTimeout(() => { erTimers.delete(rec); erLookup(rec); }, 30000));
      }
      return;
    }
    if (e.request !== String(erRequest)) return;
    const list = $('#erBox .erlist');
    if (!list) return;
    list.textContent = '';
    if (typeof data.error === 'string') {
      list.append(el('li', 'empty', data.error === 'unknown_nickname' ? '그 닉네임의 기록을 찾지 못했어요.' : '지금은 기록을 불러올 수 없어요.'));
      return;
    }
    for (const g of Array.isArray(data.games) ? data.games.slice(0, 4) : []) {
      if (!g || typeof g !== 'object') continue;
      list.append(el('li', 'hentry', '#' + count(g.rank) + ' · ' + count(g.kills) + '/' + count(g.deaths) + '/' + count(g.assists)));
    }
  }

  // ---- Statistics.
  function onStats(e) {
    const d = e.data;
    const ok = session.signedIn && d && typeof d === 'object' &&
      [d.public_clips, d.likes, d.views].every((n) => Number.isSafeInteger(n));
    $('#statsBox').hidden = !ok;
    if (!ok) return;
    $('#statClips').textContent = d.public_clips.toLocaleString('ko-KR');
    $('#statLikes').textContent = d.likes.toLocaleString('ko-KR');
    $('#statViews').textContent = d.views.toLocaleString('ko-KR');
  }

  const showPanel = (page) => {
    homeShown = page === 'home';
    $('#side').hidden = !homeShown;
    if (!homeShown) return;
    renderGame();
    requestHistory();
    if (session.signedIn) post('stats');
    if (!aiAsked) { aiAsked = true; post('ai:status'); }
  };

  // ---- Hot keys: the recording key and the moment key ("방금 장면 저장"), from one
  // key list; neither may take the other's key.
  const HOTKEYS = { Pause: 19, Insert: 45, ScrollLock: 145 };
  for (let i = 1; i <= 12; i++) HOTKEYS['F' + i] = 111 + i;
  const IGNORED = ['Shift', 'Control', 'Alt', 'AltGraph', 'Meta', 'OS', 'Super', 'Hyper', 'CapsLock', 'NumLock', 'Fn', 'Tab'];
  const isKey = (name) => Object.prototype.hasOwnProperty.call(HOTKEYS, name);
  function keyChooser(o) {
    const button = $(o.button);
    const stored = readSetting(o.setting);
    let key = isKey(stored) ? stored : o.fallback;
    let working = '', sent = '', choosing = false;
    const warn = (text) => { $(o.warn).textContent = text; };
    const label = () => key || '없음';
    function sendKey(name) {
      if (!name) { sent = ''; post(o.verb + ':off'); o.announce(''); return; }
      sent = name;
      post(o.verb + ':' + HOTKEYS[name]);
    }
    function endChoice() {
      if (!choosing) return;
      choosing = false;
      button.classList.remove('choosing');
      button.textContent = label();
      sendKey(key);
    }
    button.textContent = label();
    button.addEventListener('click', () => {
      if (choosing) return;
      choosing = true;
      warn('');
      button.classList.add('choosing');
      button.textContent = '키를 누르세요';
      post(o.verb + ':off');
    });
    button.addEventListener('keydown', (e) => {
      if (!choosing) return;
      e.preventDefault();
      e.stopPropagation();
      if (IGNORED.includes(e.key)) return;
      if (e.key === 'Escape') { endChoice(); return; }
      if (o.clearable && (e.key === 'Delete' || e.key === 'Backspace')) {
        key = '';
        writeSetting(o.setting, '');
      } else if (isKey(e.key) && e.key === o.other()) {
        warn(o.sameKey);
      } else if (isKey(e.key)) {
        key = e.key;
        writeSetting(o.setting, key);
      } else {
        warn('F1~F12, Pause, Scroll Lock, Insert 중에서 골라 주세요.');
      }
      endChoice();
    });
    button.addEventListener('blur', endChoice);
    function onEvent(e) {
      if (!sent) return;
      const tried = sent;
      sent = '';
      if (e.ok === true) {
        working = tried;
        o.announce(tried);
      } else if (working && working !== tried) {
        const previous = working;
        warn(tried + ' 키를 다른 프로그램이 쓰고 있어요. ' + previous + ' 로 되돌렸어요.');
        key = previous;
        writeSetting(o.setting, key);
        if (!choosing) button.textContent = label();
        working = '';
        sendKey(previous);
      } else {
        working = '';
        warn(tried + ' 키를 다른 프로그램이 쓰고 있어요. 다른 키를 골라 주세요.');
        o.announce('');
      }
    }
    return { onEvent, start: () => sendKey(key), key: () => key };
  }
  const recordingKey = keyChooser({
    button: '#hotkeyBtn', warn: '#hotkeyWarn', setting: 'quiro.hotkey', verb: 'hotkey', fallback: 'F8',
    other: () => momentKey.key(), sameKey: '방금 장면 저장 키와 같은 키예요. 다른 키를 골라 주세요.',
    announce: (name) => {
      hotkeyName = name;
      document.dispatchEvent(new CustomEvent('quiro:hotkey', { detail: name }));
    },
  });
  const momentKey = keyChooser({
    button: '#momentKeyBtn', warn: '#momentKeyWarn', setting: 'quiro.momentkey', verb: 'momentkey', fallback: '',
    clearable: true, other: () => recordingKey.key(), sameKey: '녹화 단축키와 같은 키예요. 다른 키를 골라 주세요.',
    announce: (name) => { momentKeyName = name; if (homeShown) renderGame(); },
  });
  document.addEventListener('quiro:hotkey', () => { if (homeShown) renderGame(); });
  recordingKey.start();
  momentKey.start();

  // ---- Saved moments: the notice after each press.
  const MOMENT_NOTICES = {
    saved: '방금 장면을 저장했어요',
    none: '녹화 중일 때만 장면을 저장할 수 있어요',
    storage_low: '디스크 공간이 부족해 장면을 저장하지 못했어요',
    failed: '장면을 저장하지 못했어요',
  };
  let momentTimer = 0;
  function onMoment(e) {
    const text = e.state === 'failed' && e.err === 'storage_low' ? MOMENT_NOTICES.storage_low
      : Object.prototype.hasOwnProperty.call(MOMENT_NOTICES, e.state) ? MOMENT_NOTICES[e.state] : '';
    if (!text) return;
    const notice = $('#momentNotice');
    notice.textContent = text;
    notice.className = 'toast' + (e.state === 'saved' ? '' : ' warn');
    notice.hidden = false;
    clearTimeout(momentTimer);
    momentTimer = setTimeout(() => { notice.hidden = true; }, 3000);
  }

  onHostEvent((e) => {
    switch (e.type) {
      case 'game': onGame(e); break;
      case 'game-snapshot':
        if (recording === 'lol') { snapshot = e; if (homeShown) renderGame(); }
        break;
      case 'game-history': onHistory(e); break;
      case 'death-deleted': onDeathDeleted(e); break;
      case 'ai': onAi(e); break;
      case 'stats': onStats(e); break;
      case 'er-games': onErGames(e); break;
      case 'hotkey': recordingKey.onEvent(e); break;
      case 'momentkey': momentKey.onEvent(e); break;
      case 'moment': onMoment(e); break;
      case 'upload':
        if (homeShown && session.signedIn) post('stats');
        break;
      default: break;
    }
  });
  session.on('auth', (e) => {
    if (e.state === 'out') {
      recording = pending = saving = snapshot = null;
      notices.eternal_return = notices.valorant = '';
      $('#statsBox').hidden = true;
      closeDeaths();
      erTimers.forEach((t) => clearTimeout(t));
      erTimers.clear();
      erMatches.clear();
      erAttempts.clear();
      erHandle = erNickname = '';
      if (homeShown) requestHistory();
      else $('#historyList').textContent = '';
    } else if (e.state === 'in') {
      const handle = typeof e.handle === 'string' ? e.handle : '';
      if (handle !== erHandle) { erHandle = handle; erNickname = handle ? (readSetting(erKey()) || '').slice(0, 40) : ''; }
    }
    if (homeShown) renderGame();
  });
  session.on('game', () => { if (homeShown) renderGame(); });
  return showPanel;
}
