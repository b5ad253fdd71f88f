// Recording settings, the recording status line, highlight jobs, the clip review,
// upload results and the death cam replay.
import {
  $, CLIP_ID, GAME_NAMES, MEDIA_ORIGIN, RECORDING_NAME, el, onHostEvent, onListClick, post, readSetting, session,
  setAuto, setSwitch, show, switchOn, validOrigin, writeSetting,
} from './frame.js';

// Before a first AI summary the user is told what the AI needs; set up by start().
let confirmAi = (action) => action();
export const confirmAiSummary = (action) => confirmAi(action);

export function start() {
  const SHORT_FILE = /^[a-z0-9_.]{5,40}$/;
  const REVIEW_MS = 30000;
  const METHOD_LABEL = { kill: '로직', model: 'AI', moments: '방금 장면' };
  const MOMENT_FILE = /^moment_[0-9]{1,6}_([0-9]{2,4})m([0-9]{2})s\.mp4$/;
  const UPLOAD_ERRORS = {
    upload_source: '요약 결과를 확인할 수 없어요. 클립을 다시 만들어 주세요',
    upload_grant: '업로드 허가를 확인하지 못했어요',
    local_only: '로컬 녹화 테스트 · PC에만 저장했어요',
    login: '로그인이 필요해요',
    daily_limit: '오늘 보낼 수 있는 50개를 다 썼어요',
    publish_limit: '오늘 공개 한도에 도달해 비공개로 저장했어요',
    blocked: '올렸어요 (공개 불가 클립)',
    publish: '올렸어요 (공개는 실패 — 웹에서 다시)',
    file: '파일이 없어요',
    bad: '서버가 거절했어요',
    net: '인터넷 연결을 확인해 주세요',
  };
  const uploadErrorText = (err) => UPLOAD_ERRORS[err] || '업로드 실패';

  let serviceOrigin = '';

  // ---- Recording settings: sent at every start, then on every change.
  const TOGGLES = [
    { id: 'setRecording', key: 'quiro.recording', on: 'recording:on', off: 'recording:off' },
    { id: 'setDeathCam', key: 'quiro.deathCam', on: 'deathcam:on', off: 'deathcam:off' },
    { id: 'setKeepMedia', key: 'quiro.keepMedia', on: 'media:keep', off: 'media:cleanup', onlyOn: true },
    { id: 'setTray', key: 'quiro.closeToTray', on: 'tray:on', off: 'tray:off' },
  ];
  const settingOn = (t) => {
    const value = readSetting(t.key);
    return t.onlyOn ? value === 'on' : value !== 'off';
  };
  const sendToggle = (t) => post(settingOn(t) ? t.on : t.off);
  const recordingToggle = TOGGLES[0], deathCamToggle = TOGGLES[1];
  for (const t of TOGGLES) {
    const button = $('#' + t.id);
    setSwitch(button, settingOn(t));
    button.addEventListener('click', () => {
      writeSetting(t.key, settingOn(t) ? 'off' : 'on');
      setSwitch(button, settingOn(t));
      sendToggle(t);
      if (t === recordingToggle) renderStatus();
    });
    sendToggle(t);
  }
  const startup = $('#setStartup');
  startup.addEventListener('click', () => {
    startup.disabled = true;
    post(switchOn(startup) ? 'startup:off' : 'startup:on');
  });
  post('startup:check');
  const audio = $('#setGameAudio');  // shown, not sent
  audio.addEventListener('click', () => setSwitch(audio, !switchOn(audio)));

  // ---- Highlight method and the AI notice.
  let mode = readSetting('quiro.mode') === 'model' ? 'model' : 'kill';
  const renderMode = () => {
    document.querySelectorAll('[data-mode]').forEach((b) => b.classList.toggle('on', b.dataset.mode === mode));
    const manual = session.game !== 'lol';
    $('#modeBox').hidden = manual;
    $('#modeFixed').hidden = !manual;
  };
  const notice = $('#aiNotice');
  let noticeAction = null;
  const closeNotice = () => { notice.hidden = true; noticeAction = null; };
  confirmAi = (action) => {
    if (mode === 'model') { action(); return; }
    noticeAction = action;
    const link = $('#aiNoticeLink');
    if (serviceOrigin) link.href = serviceOrigin + '/download#pc-specs';
    else link.removeAttribute('href');
    notice.hidden = false;
    $('#aiNoticeOk').focus();
  };
  $('#aiNoticeOk').addEventListener('click', () => { const a = noticeAction; closeNotice(); if (a) a(); });
  $('#aiNoticeCancel').addEventListener('click', closeNotice);
  notice.addEventListener('keydown', (e) => { if (e.key === 'Escape') closeNotice(); });
  const setMode = (value) => { mode = value; writeSetting('quiro.mode', value); renderMode(); };
  document.querySelectorAll('[data-mode]').forEach((b) => b.addEventListener('click', () => {
    if (b.dataset.mode === 'model' && mode !== 'model') confirmAiSummary(() => setMode('model'));
    else setMode(b.dataset.mode === 'model' ? 'model' : 'kill');
  }));
  session.on('game', renderMode);
  renderMode();

  // ---- Recording status line (top bar, signed in only).
  const STATUS = {
    storage_low: '디스크 여유 공간 부족 · 녹화를 시작하지 않았어요',
    storage_limit: '저장 한도 도달 · 녹화를 멈췄어요',
    storage_pending: '녹화 조각 보관됨 · 병합하지 못했어요',
    failed: '녹화 파일을 저장하지 못했어요',
    recording_tools_missing: '녹화 도구(FFmpeg) 파일이 없어요',
    window_unavailable: '녹화할 게임 창을 찾지 못했어요',
    window_not_ready: '게임 화면 준비 대기 중',
    recording_folder_error: '녹화 폴더를 만들지 못했어요',
    capture_start_failed: '영상 캡처를 시작하지 못했어요 · capture.log 확인',
  };
  let statusText = null, statusKind = '';
  const restingText = () => (settingOn(recordingToggle) ? '게임 기다리는 중' : '자동 녹화 꺼짐');
  function renderStatus() {
    const line = $('#recStatus');
    line.hidden = !session.signedIn;
    line.className = 'recstatus' + (statusKind ? ' ' + statusKind : '');
    $('#recStatusText').textContent = statusText === null ? restingText() : statusText;
  }
  function statusFor(state) {
    if (state === 'rec') { statusText = '게임 중 · 녹화 중'; statusKind = 'rec'; }
    else if (state === 'saving') { statusText = '게임 끝 · 녹화 정리 중'; statusKind = 'rec'; }
    else if (state === 'stopped') {
      statusText = settingOn(recordingToggle) ? '게임 기다리는 중' : '자동 녹화 꺼짐 · 녹화 저장됨';
      statusKind = '';
    } else if (state === 'recorded') { statusText = null; statusKind = ''; }
    else if (STATUS[state]) { statusText = STATUS[state]; statusKind = 'warn'; }
    renderStatus();
  }

  // ---- Highlight jobs, keyed by recording and method; the newest five are listed.
  const jobs = new Map();
  let jobSeq = 0;
  const removedRecordings = new Set();
  const keyOf = (name, method) => name + '|' + method;
  function jobFor(name, method) {
    const key = keyOf(name, method);
    let job = jobs.get(key);
    if (!job) {
      job = { name, method, status: '', sent: 0, failed: 0, lastErr: '', seq: ++jobSeq };
      jobs.set(key, job);
    }
    return job;
  }
  function startJob(name, method) {
    if (!session.signedIn || !RECORDING_NAME.test(name)) return;
    jobFor(name, method).status = '생성 대기 중';
    post('process|' + name + '|' + method);
    renderJobs();
    renderBatches();
  }
  const timeOf = (name) => name.substring(9, 11) + ':' + name.substring(11, 13) + ':' + name.substring(13, 15);
  function jobText(job) {
    const sending = batches.some((b) => b.name === job.name && b.method === job.method &&
      b.items.some((i) => i.state === 'sending'));
    if (sending) return '클립 업로드 중…';
    if (job.sent + job.failed > 0) {
      let text = '보냄 ' + job.sent;
      if (job.failed) text += ' · 실패 ' + job.failed;
      if (job.lastErr) text += ' · ' + uploadErrorText(job.lastErr);
      return text;
    }
    return job.status;
  }
  function renderJobs() {
    const box = $('#jobsBox'), list = $('#jobsList');
    list.textContent = '';
    const newest = [...jobs.values()].sort((a, b) => b.seq - a.seq).slice(0, 5);
    box.hidden = !session.signedIn || newest.length === 0;
    for (const job of newest) {
      const li = el('li', 'job');
      const head = el('div', 'jobhead');
      head.append(el('b', '', timeOf(job.name)), el('span', 'chip ' + job.method, METHOD_LABEL[job.method]));
      const text = jobText(job);
      const state = el('div', 'jobstate', text);
      if (text.startsWith('만들지 못했어요')) state.classList.add('bad');
      else if (text === '하이라이트 만드는 중…' || text === '클립 업로드 중…') state.classList.add('busy');
      li.append(head, state);
      list.append(li);
    }
  }

  // ---- Review batches and items.
  const batches = [];
  const KILL_TYPES = { 2: 'DOUBLE', 3: 'TRIPLE', 4: 'QUADRA', 5: 'PENTA' };
  function killTypeOf(events) {
    if (!Array.isArray(events)) return '';
    let multi = 0, ace = false, kill = false;
    for (const label of events) {
      if (typeof label !== 'string') continue;
      const m = /multikill x(\d+)/.exec(label);
      if (m) { const n = Math.min(5, Number(m[1])); if (n >= 2 && n > multi) multi = n; }
      if (label.includes('player ace')) ace = true;
      if (label.includes('player kill')) kill = true;
    }
    return multi ? KILL_TYPES[multi] : ace ? 'ACE' : kill ? 'KILL' : '';
  }
  function activePlayerOf(events) {
    if (!events || !Array.isArray(events.players) || typeof events.active !== 'string' || !events.active) return null;
    const active = events.active, players = events.players;
    const exact = players.find((p) => p && (p.riotId === active || p.riotIdGameName === active || p.summonerName === active));
    if (exact || !active.includes('#')) return exact || null;
    // Clients of the name change answer "name#TAG" for a player listed by the name alone.
    const name = active.slice(0, active.lastIndexOf('#'));
    const named = players.filter((p) => p && (p.riotIdGameName === name || p.summonerName === name));
    return named.length === 1 ? named[0] : null;
  }
  function championOf(events) {
    const player = activePlayerOf(events);
    if (!player || typeof player.rawChampionName !== 'string') return '';
    const name = player.rawChampionName.replace(/^game_character_displayname_/, '');
    return /^[A-Za-z'.& ]{1,40}$/.test(name) ? name : '';
  }
  function makeItem(batch, short, report, events) {
    if (!short || typeof short.file !== 'string') return null;
    const file = short.file.split(/[/\\]/).pop();
    if (!SHORT_FILE.test(file) || file.includes('..') || !file.endsWith('.mp4')) return null;
    const category = batch.method === 'model' && short.upload_category === 'funny' ? 'funny' : 'potg';
    const killType = category === 'potg' ? killTypeOf(short.events) : '';
    const start = Number(short.start), dur = Number(short.dur);
    const anchor = Number.isFinite(short.anchor) ? short.anchor : start + (2 * dur) / 3;
    const offset = events && Number.isFinite(events.clock_offset) ? events.clock_offset : 0;
    let ms = Math.round((anchor - offset) * 1000);
    if (!Number.isFinite(ms) || ms < 0) ms = 0;
    const champion = championOf(events);
    const game = typeof report.game === 'string' && report.game ? report.game : 'lol';
    let query = 'game=' + game + '&category=' + category + '&game_time_ms=' + ms;
    if (killType) query += '&kill_type=' + killType;
    if (champion) query += '&champion=' + encodeURIComponent(champion);
    return {
      batch, file, category, killType, champion, gameMs: ms, game, query,
      local: MEDIA_ORIGIN + '/' + batch.name + '/' + batch.method + '/' + file,
      state: 'pending', public: null, label: '', cloud: '',
    };
  }
  // Saved moments wait for their match's shorts (League) and join the review
  // with them; those of a manual recording join at once.
  const savedMoments = new Map();  // recording -> [{ file, seconds, game }]
  function momentItem(batch, moment, events) {
    const m = MOMENT_FILE.exec(moment.file);
    if (!m) return null;
    // The press is the clip's end: that moment's game time goes with it.
    const anchor = Number(m[1]) * 60 + Number(m[2]) + Math.max(0, moment.seconds - 1);
    const offset = moment.game === 'lol' && events && Number.isFinite(events.clock_offset) ? events.clock_offset : 0;
    let ms = Math.round((anchor - offset) * 1000);
    if (!Number.isFinite(ms) || ms < 0) ms = 0;
    return {
      batch, file: moment.file, category: 'potg', killType: '', champion: moment.game === 'lol' ? championOf(events) : '',
      gameMs: ms, game: moment.game, query: '',
      local: MEDIA_ORIGIN + '/' + batch.name + '/moments/' + moment.file,
      state: 'pending', public: null, label: '', cloud: '',
    };
  }
  function addMoments(name, events) {
    const waiting = savedMoments.get(name);
    if (!waiting || !waiting.length) return;
    savedMoments.delete(name);
    const key = keyOf(name, 'moments');
    let batch = batches.find((b) => b.key === key);
    if (!batch) {
      batch = { key, name, method: 'moments', report: {}, items: [], league: false };
      batches.push(batch);
    }
    for (const moment of waiting) {
      const item = momentItem(batch, moment, events);
      if (!item) continue;
      item.query = 'game=' + item.game + '&category=potg&game_time_ms=' + item.gameMs +
        (item.champion ? '&champion=' + encodeURIComponent(item.champion) : '');
      batch.items.push(item);
    }
  }
  function onMoment(e) {
    if (!session.signedIn || e.state !== 'saved' || typeof e.name !== 'string' || !RECORDING_NAME.test(e.name)) return;
    if (typeof e.file !== 'string' || !MOMENT_FILE.test(e.file) || !Object.prototype.hasOwnProperty.call(GAME_NAMES, e.game)) return;
    const seconds = Number.isFinite(e.seconds) ? e.seconds : 0;
    if (!savedMoments.has(e.name)) savedMoments.set(e.name, []);
    savedMoments.get(e.name).push({ file: e.file, seconds, game: e.game });
    if (e.game !== 'lol') addMoments(e.name, null);
    renderBatches();
    syncReview();
  }
  function addBatch(name, method, report, events) {
    const key = keyOf(name, method);
    if (batches.some((b) => b.key === key)) return;
    const batch = { key, name, method, report, items: [], league: (report.game || 'lol') === 'lol' };
    for (const short of report.shorts) {
      const item = makeItem(batch, short, report, events);
      if (item) batch.items.push(item);
    }
    if (batch.items.length) batches.push(batch);
  }
  const allItems = () => batches.flatMap((b) => b.items);
  const waitingItems = () => allItems().filter((i) => i.state === 'pending' || i.state === 'failed');
  function queryFor(item) {
    let query = item.query;
    if (item.game === 'eternal_return') {
      const id = session.matchIds.get(item.batch.name) || '';
      if (id && /^[0-9]{1,15}$/.test(id)) query += '&match_id=' + id;
    }
    return query;
  }

  // ---- Review panel.
  const review = $('#review');
  const video = $('#revVideo');
  let reviewOpen = false, deferred = false, busy = false;
  let current = null, shownSrc = '';
  let remaining = REVIEW_MS, lastTick = 0, clock = 0;

  function nextItem() {
    const items = allItems();
    return items.find((i) => i.state === 'pending') || items.find((i) => i.state === 'failed') ||
      (current && items.includes(current) ? current : null);
  }
  function setPreview(src) {
    if (src === shownSrc) return;
    shownSrc = src;
    if (src) {
      video.preload = 'metadata';
      video.src = src;
      const playing = video.play();
      if (playing) playing.catch(() => {});
    } else {
      video.pause();
      video.removeAttribute('src');
      video.load();
    }
  }
  const clockRunning = () => reviewOpen && current && current.state === 'pending' && session.signedIn && !busy &&
    session.auto === 'o' && document.visibilityState === 'visible';
  function restartClock() { remaining = REVIEW_MS; lastTick = Date.now(); renderClock(); }
  function renderClock() {
    const seconds = Math.ceil(remaining / 1000);
    $('#revClock').textContent = String(seconds);
    $('#revRing').style.setProperty('--p', String(remaining / REVIEW_MS));
    $('#revTimer').classList.toggle('paused', !clockRunning());
  }
  function tick() {
    const now = Date.now();
    const step = now - lastTick;
    lastTick = now;
    if (!clockRunning()) { renderClock(); return; }
    remaining -= step;
    if (remaining <= 0) { remaining = 0; choose(current, true); return; }
    renderClock();
  }
  function openReview() {
    reviewOpen = true;
    review.hidden = false;
    show('preview');
    post('review:show');
    clearInterval(clock);
    lastTick = Date.now();
    clock = setInterval(tick, 100);
    renderReview();
  }
  function closeReview(goHome) {
    if (!reviewOpen) return;
    reviewOpen = false;
    review.hidden = true;
    clearInterval(clock);
    clock = 0;
    setPreview('');
    current = null;
    if (goHome) show('home');
  }
  function syncReview() {
    if (reviewOpen) {
      if (!session.signedIn || busy) closeReview(true);
      else renderReview();
    } else if (session.signedIn && !busy && !deferred && batches.length && waitingItems().length) {
      openReview();
    }
    renderReviewButton();
  }
  function renderReviewButton() {
    const waiting = waitingItems().length;
    const button = $('#reviewOpen');
    button.hidden = !session.signedIn || reviewOpen || waiting === 0;
    button.disabled = busy;
    $('#reviewCount').textContent = String(waiting);
  }
  function itemStateText(item) {
    if (item.state === 'pending') return '검토 대기';
    if (item.state === 'sending') return '업로드 중…';
    if (item.state === 'skipped') return item.label || '건너뜀 · PC에 보관';
    return item.label;
  }
  function renderReview() {
    if (!reviewOpen) return;
    const item = nextItem();
    if (item !== current) { current = item; restartClock(); }
    const items = allItems();
    $('#revPos').textContent = current ? '클립 ' + (items.indexOf(current) + 1) + ' / ' + items.length : '';
    const choices = current && (current.state === 'pending' || current.state === 'failed');
    document.querySelectorAll('#revChoices button').forEach((b) => { b.disabled = !choices; });
    $('#revChoices').hidden = !choices;
    if (current) {
      const badge = current.category === 'funny' ? '재미' : current.killType || 'POTG';
      const b = $('#revBadge');
      b.textContent = badge;
      b.className = 'badge ' + (current.category === 'funny' ? 'funny' : current.killType ? 'kill' : 'potg');
      $('#revWhen').textContent = timeOf(current.batch.name) + ' 녹화 · ' + METHOD_LABEL[current.batch.method];
      const minutes = Math.floor(current.gameMs / 60000), seconds = Math.floor(current.gameMs / 1000) % 60;
      const facts = [];
      if (current.champion) facts.push(current.champion);
      if (current.game === 'lol') facts.push('게임 시간 ' + minutes + ':' + String(seconds).padStart(2, '0'));
      facts.push(GAME_NAMES[current.game] || current.game);
      $('#revFacts').textContent = facts.join(' · ');
      const state = $('#revState');
      state.textContent = current.state === 'pending' ? '' : itemStateText(current);
      state.className = 'revstate ' + current.state;
      if (current.state === 'sending') setPreview('');
      else if (current.state === 'uploaded' && current.cloud) setPreview(current.cloud);
      else if (current.state === 'uploaded') setPreview('');
      else setPreview(current.local);
      video.classList.toggle('wide', current.batch.method === 'moments');
    } else {
      setPreview('');
    }
    let foot;
    if (!current) foot = '클립 검토를 마쳤어요.';
    else if (current.state === 'pending') foot = session.auto === 'o' ? '시간이 지나면 현재 클립을 공개해요.' : 'AUTO가 꺼져 있어요. 직접 골라 주세요.';
    else if (current.state === 'failed') foot = '다시 시도하거나 건너뛸 수 있어요.';
    else if (current.state === 'sending') foot = '업로드 중…';
    else foot = '클립 검토를 마쳤어요.';
    $('#revFoot').textContent = foot;
    $('#revTimer').hidden = !current || current.state !== 'pending';
    $('#revAuto').textContent = session.auto === 'o' ? 'AUTO 끄기' : 'AUTO 켜기';
    renderClock();
    renderBatches();
  }
  // The other method's button of each batch: one listener for the redrawn list.
  onListClick($('#revBatches'), 'button[data-method]', (button) => {
    const name = button.dataset.name, other = button.dataset.method;
    const run = () => startJob(name, other);
    if (other === 'model') confirmAiSummary(run);
    else run();
  });
  function renderBatches() {
    const list = $('#revBatches');
    list.textContent = '';
    for (const batch of batches) {
      const section = el('section', 'batch');
      const head = el('div', 'batchhead');
      head.append(el('b', '', timeOf(batch.name) + ' · ' + METHOD_LABEL[batch.method]));
      if (batch.league) {
        const other = batch.method === 'kill' ? 'model' : 'kill';
        const button = el('button', 'btn small ghost', METHOD_LABEL[other] + '로도 만들기');
        button.disabled = jobs.has(keyOf(batch.name, other)) || removedRecordings.has(batch.name);
        button.dataset.name = batch.name;
        button.dataset.method = other;
        head.append(button);
      }
      section.append(head);
      const ol = el('ol', 'items');
      batch.items.forEach((item) => {
        const li = el('li', 'item ' + item.state + (item === current ? ' now' : ''));
        li.append(el('span', 'iname', item.category === 'funny' ? '재미' : item.killType || 'POTG'),
          el('span', 'istate', itemStateText(item)));
        ol.append(li);
      });
      section.append(ol);
      list.append(section);
    }
  }
  function choose(item, publish) {
    if (!item || (item.state !== 'pending' && item.state !== 'failed')) return;
    const b = item.batch;
    item.state = 'sending';
    item.public = publish;
    item.label = '';
    if (item === current) setPreview('');
    post('upload|' + b.name + '|' + b.method + '|' + item.file + '|' + queryFor(item) + '|' + (publish ? '1' : '0'));
    renderJobs();
    renderReview();
    renderReviewButton();
  }
  function skip(item) {
    if (!item || (item.state !== 'pending' && item.state !== 'failed')) return;
    item.state = 'skipped';
    item.label = '건너뜀 · PC에 보관';
    renderReview();
    renderReviewButton();
  }
  $('#revPublic').addEventListener('click', () => choose(current, true));
  $('#revPrivate').addEventListener('click', () => choose(current, false));
  $('#revSkip').addEventListener('click', () => skip(current));
  $('#revAuto').addEventListener('click', () => setAuto(session.auto === 'o' ? 'x' : 'o'));
  $('#revClose').addEventListener('click', () => { deferred = true; closeReview(true); renderReviewButton(); });
  $('#reviewOpen').addEventListener('click', () => { deferred = false; syncReview(); });
  session.on('auto', () => { restartClock(); if (reviewOpen) renderReview(); });
  document.addEventListener('visibilitychange', () => { lastTick = Date.now(); });

  // ---- Corner notice for clips kept private.
  let privateCount = 0;
  $('#cornerClose').addEventListener('click', () => { privateCount = 0; $('#corner').hidden = true; });
  function cornerNotice(err) {
    privateCount += 1;
    $('#cornerTitle').textContent = '클립 ' + privateCount + '개를 비공개로 저장했어요';
    $('#cornerText').textContent = err === 'publish_limit' ? '오늘 공개 한도에 도달했어요. 내 클립에서 확인할 수 있어요.'
      : '공개로 전환하지 못했어요. 내 클립에서 확인할 수 있어요.';
    $('#corner').hidden = false;
  }

  function onUpload(e) {
    const batch = batches.find((b) => b.name === e.game && b.method === e.mode);
    const item = batch && batch.items.find((i) => i.file === e.file && i.state === 'sending');
    if (!item) return;
    const err = typeof e.err === 'string' ? e.err : '';
    const job = jobFor(batch.name, batch.method);
    job.lastErr = err;
    if (e.state === 'ok') {
      job.sent += 1;
      item.state = 'uploaded';
      item.label = err || !item.public ? '비공개 저장됨' : '공개됨';
      const origin = validOrigin(e.origin) ? e.origin : '';
      item.cloud = origin && typeof e.id === 'string' && CLIP_ID.test(e.id) ? origin + '/api/client/video/' + e.id + '.mp4' : '';
      if (err === 'publish_limit' || err === 'blocked' || err === 'publish') cornerNotice(err);
    } else {
      job.failed += 1;
      if (err === 'local_only') { item.state = 'skipped'; item.label = uploadErrorText(err); }
      else { item.state = 'failed'; item.label = uploadErrorText(err); }
    }
    renderJobs();
    syncReview();
  }

  function onClips(e) {
    if (!session.signedIn || typeof e.game !== 'string' || !RECORDING_NAME.test(e.game)) return;
    if (e.mode !== 'kill' && e.mode !== 'model') return;
    const job = jobFor(e.game, e.mode);
    if (e.state === 'run') job.status = '하이라이트 만드는 중…';
    else if (e.state === 'fail') job.status = '만들지 못했어요 · ' + e.mode + '.log 확인';
    else if (e.state === 'done') {
      const report = e.report && typeof e.report === 'object' ? e.report : {};
      const shorts = Array.isArray(report.shorts) ? report.shorts : [];
      job.status = shorts.length ? '쇼츠 ' + shorts.length + '개 생성 완료' : '고를 장면이 없었어요';
      if (shorts.length) addBatch(e.game, e.mode, Object.assign({}, report, { shorts }), e.events);
    }
    if (e.state === 'done' || e.state === 'fail') addMoments(e.game, e.events);
    renderJobs();
    syncReview();
    renderBatches();
  }

  function onGame(e) {
    const state = e.state;
    statusFor(state);
    if (state === 'rec' || state === 'saving') {
      busy = true;
      closeReview(true);
    } else if (state === 'recorded' || state === 'stopped' || state === 'failed' || state === 'storage_pending') {
      busy = false;
    }
    if (state === 'recorded' && session.signedIn && typeof e.name === 'string') {
      startJob(e.name, e.game === 'lol' ? mode : 'model');
    }
    syncReview();
  }

  function dropAll() {
    batches.length = 0;
    savedMoments.clear();
    jobs.clear();
    removedRecordings.clear();
    busy = false;
    deferred = false;
    closeReview(false);
    privateCount = 0;
    $('#corner').hidden = true;
    statusText = null;
    statusKind = '';
  }

  // ---- Death cam replay: only the media origin's own death cam files play.
  const deathcam = $('#deathcam');
  const deathVideo = $('#deathVideo');
  const escaped = MEDIA_ORIGIN.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&');
  const DEATHCAM_URL = new RegExp('^' + escaped + '/[A-Za-z0-9_-]+/deathcam/live_[0-9]+\\.mp4$');
  let deathTimer = 0;
  function hideDeathcam() {
    clearTimeout(deathTimer);
    deathTimer = 0;
    deathcam.hidden = true;
    deathVideo.pause();
    deathVideo.removeAttribute('src');
    deathVideo.load();
  }
  const closeSoon = () => { clearTimeout(deathTimer); deathTimer = setTimeout(hideDeathcam, 600); };
  deathVideo.addEventListener('ended', closeSoon);
  deathVideo.addEventListener('error', () => { if (!deathcam.hidden && deathVideo.getAttribute('src')) closeSoon(); });
  function onDeathcam(e) {
    if (e.state === 'hide') { hideDeathcam(); return; }
    if (e.state !== 'show' || !settingOn(deathCamToggle) || typeof e.url !== 'string' || !DEATHCAM_URL.test(e.url)) return;
    clearTimeout(deathTimer);
    deathcam.hidden = false;
    deathVideo.muted = true;
    deathVideo.loop = false;
    deathVideo.src = e.url;
    const playing = deathVideo.play();
    if (playing) playing.catch(() => { if (!deathcam.hidden) closeSoon(); });
  }

  session.on('auth', (e) => {
    if (e.state === 'in') sendToggle(recordingToggle);
    else if (e.state === 'out') dropAll();
    renderStatus();
    renderJobs();
    renderBatches();
    syncReview();
  });
  onHostEvent((e) => {
    switch (e.type) {
      case 'startup': {
        setSwitch(startup, e.enabled === true);
        startup.disabled = false;
        // The host names a desktop other than Windows: that desktop's words.
        const linux = e.desktop === 'linux', noTray = linux && e.tray === false;
        const started = !linux ? 'Windows에 로그인하면 트레이에서 실행돼요.'
          : noTray ? '데스크톱에 로그인하면 창을 내린 채로 실행돼요.' : '데스크톱에 로그인하면 트레이에서 실행돼요.';
        $('#startupName').textContent = linux ? '로그인할 때 실행' : 'Windows 시작 시 실행';
        startup.setAttribute('aria-label', $('#startupName').textContent);
        if (noTray) $('#trayLine').textContent = '이 데스크톱에는 트레이가 없어요. 창을 닫으면 내려 두고 계속 녹화를 기다려요.';
        $('#startupLine').textContent = e.ok === true ? started : '자동 실행 설정을 바꾸지 못했어요.';
        $('#startupLine').className = e.ok === true ? '' : 'warn';
        break;
      }
      case 'game': onGame(e); break;
      case 'clips': onClips(e); break;
      case 'moment': onMoment(e); break;
      case 'upload':
        if (validOrigin(e.origin)) serviceOrigin = e.origin;
        onUpload(e);
        break;
      case 'catalog':
        if (validOrigin(e.origin)) serviceOrigin = e.origin;
        break;
      case 'recording-removed':
        if (typeof e.game === 'string') { removedRecordings.add(e.game); renderBatches(); }
        break;
      case 'deathcam': onDeathcam(e); break;
      default: break;
    }
  });
  renderStatus();
}
