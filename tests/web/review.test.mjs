// Highlight jobs, the recording status line, the clip review and upload results.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { launch, open, rec, MEDIA, SERVICE } from './harness.mjs';
import { RECORDING, OLDER, clipsDone, shorts, eventsFile } from './fixtures.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });
const uploads = (sent) => sent.filter((c) => c.startsWith('upload|'));
const jobs = (ui) => ui.eval(() => [...document.querySelectorAll('#jobsList li')].map((li) =>
  [...li.querySelectorAll('b, .chip, .jobstate')].map((n) => n.textContent).join(' ')));

describe('status line and jobs', () => {
  const STATUS = [
    ['rec', '게임 중 · 녹화 중'],
    ['saving', '게임 끝 · 녹화 정리 중'],
    ['recorded', '게임 기다리는 중'],
    ['storage_low', '디스크 여유 공간 부족 · 녹화를 시작하지 않았어요'],
    ['storage_limit', '저장 한도 도달 · 녹화를 멈췄어요'],
    ['storage_pending', '녹화 조각 보관됨 · 병합하지 못했어요'],
    ['failed', '녹화 파일을 저장하지 못했어요'],
    ['recording_tools_missing', '녹화 도구(FFmpeg) 파일이 없어요'],
    ['window_unavailable', '녹화할 게임 창을 찾지 못했어요'],
    ['window_not_ready', '게임 화면 준비 대기 중'],
    ['recording_folder_error', '녹화 폴더를 만들지 못했어요'],
    ['capture_start_failed', '영상 캡처를 시작하지 못했어요 · capture.log 확인'],
    ['stopped', '게임 기다리는 중'],
  ];
  it('the top bar line follows every "game" state, only while signed in', async () => {
    const ui = await open(browser);
    await ui.start();
    assert.equal(await ui.hidden('#recStatus'), true);
    await ui.deliver({ type: 'auth', state: 'in', handle: 'tester', err: '' });
    assert.equal(await ui.text('#recStatusText'), '게임 기다리는 중');
    for (const [state, text] of STATUS) {
      await ui.deliver(rec('lol', state, state === 'recorded' ? RECORDING : undefined));
      assert.equal(await ui.text('#recStatusText'), text, state);
    }
    assert.equal(await ui.eval(() => document.getElementById('recStatus').classList.contains('rec')), false);
    await ui.deliver(rec('lol', 'rec'));
    assert.equal(await ui.eval(() => document.getElementById('recStatus').classList.contains('rec')), true, 'pulsing mark');
    await ui.click('.nav[data-page="set"]');
    await ui.click('#setRecording');
    await ui.deliver(rec('lol', 'stopped'));
    assert.equal(await ui.text('#recStatusText'), '자동 녹화 꺼짐 · 녹화 저장됨');
    await ui.deliver(rec('lol', 'recorded', RECORDING));
    assert.equal(await ui.text('#recStatusText'), '자동 녹화 꺼짐');
    await ui.close();
  });

  it('"recorded" starts the job with the game\'s method; signed out it starts none', async () => {
    const cases = [
      { storage: {}, game: 'lol', handle: 'tester', sent: ['process|' + RECORDING + '|kill'] },
      { storage: { 'quiro.mode': 'model' }, game: 'lol', handle: 'tester', sent: ['process|' + RECORDING + '|model'] },
      { storage: {}, game: 'valorant', handle: 'tester', sent: ['process|' + RECORDING + '|model'] },
      { storage: {}, game: 'eternal_return', handle: 'tester', sent: ['process|' + RECORDING + '|model'] },
      { storage: {}, game: 'lol', handle: undefined, sent: [] },
    ];
    for (const c of cases) {
      const ui = await open(browser, { storage: c.storage });
      await ui.start({ handle: c.handle });
      await ui.deliver(rec(c.game, 'rec'), rec(c.game, 'saving'), rec(c.game, 'recorded', RECORDING));
      assert.deepEqual((await ui.take()).filter((s) => s.startsWith('process|')), c.sent, JSON.stringify(c));
      await ui.close();
    }
  });

  it('lists the five newest jobs with their state', async () => {
    const ui = await open(browser);
    await ui.start({ handle: 'tester' });
    const names = ['20250131-100001', '20250131-100002', '20250131-100003', '20250131-100004', '20250131-100005', '20250131-100006'];
    for (const n of names) await ui.deliver(rec('lol', 'recorded', n));
    await ui.deliver({ type: 'clips', game: names[1], mode: 'kill', state: 'run' },
      { type: 'clips', game: names[2], mode: 'kill', state: 'fail' },
      { type: 'clips', game: names[3], mode: 'kill', state: 'done', report: { game: 'lol', shorts: [] } },
      clipsDone(names[4], 'kill', shorts.slice(0, 2)),
      { type: 'clips', game: 'bad|name', mode: 'kill', state: 'run' });
    assert.deepEqual(await jobs(ui), ['10:00:06 로직 생성 대기 중', '10:00:05 로직 쇼츠 2개 생성 완료', '10:00:04 로직 고를 장면이 없었어요',
      '10:00:03 로직 만들지 못했어요 · kill.log 확인', '10:00:02 로직 하이라이트 만드는 중…']);
    await ui.close();
  });
});

describe('review', () => {
  async function reviewing(storage = {}, clock = false) {
    const ui = await open(browser, { storage, clock });
    await ui.start({ handle: 'tester' });
    await ui.deliver(rec('lol', 'recorded', RECORDING), clipsDone());
    return ui;
  }

  it('opens on the first finished short and builds each upload from the report', async () => {
    const ui = await reviewing({ 'quiro.auto': 'x' });
    assert.equal(await ui.hidden('#review'), false);
    assert.ok((await ui.take()).includes('review:show'));
    assert.equal(await ui.text('#revPos'), '클립 1 / 3');
    assert.equal(await ui.eval(() => document.getElementById('revVideo').getAttribute('src')), MEDIA + '/' + RECORDING + '/kill/quiro_1_15m01s.mp4');
    for (let i = 0; i < 3; i++) await ui.click(i === 1 ? '#revPublic' : '#revPrivate');
    assert.deepEqual(uploads(await ui.take()), [
      'upload|' + RECORDING + '|kill|quiro_1_15m01s.mp4|game=lol&category=potg&game_time_ms=901000&kill_type=DOUBLE&champion=Ahri|0',
      'upload|' + RECORDING + '|kill|quiro_2_05m12s.mp4|game=lol&category=potg&game_time_ms=309500&kill_type=KILL&champion=Ahri|1',
      'upload|' + RECORDING + '|kill|quiro_3_10m50s.mp4|game=lol&category=potg&game_time_ms=643500&champion=Ahri|0',
    ]);
    await ui.close();
  });

  const QUERIES = [
    // [method, report game, short, events file, query]
    ['kill', 'lol', { file: 'quiro_1_01m00s.mp4', start: 60, dur: 9, anchor: 66, events: ['player multikill x3', 'player ace'] }, { clock_offset: 6 },
      'game=lol&category=potg&game_time_ms=60000&kill_type=TRIPLE'],
    ['kill', 'lol', { file: 'quiro_1_01m00s.mp4', start: 60, dur: 9, events: ['player multikill x7'] }, { clock_offset: 100 },
      'game=lol&category=potg&game_time_ms=0&kill_type=PENTA'],
    ['kill', undefined, { file: 'quiro_1_01m00s.mp4', start: 60, dur: 9, anchor: 'x', events: ['player ace', 'player kill'] }, null,
      'game=lol&category=potg&game_time_ms=66000&kill_type=ACE'],
    ['kill', 'lol', { file: 'quiro_1_01m00s.mp4', start: 1, dur: 1, anchor: 1.0004, upload_category: 'funny', events: [] }, { clock_offset: 0 },
      'game=lol&category=potg&game_time_ms=1000'],
    ['model', 'lol', { file: 'quiro_1_01m00s.mp4', start: 1, dur: 1, anchor: 2, upload_category: 'funny', events: ['player kill'] }, { clock_offset: 0 },
      'game=lol&category=funny&game_time_ms=2000'],
    ['model', 'valorant', { file: 'quiro_1_01m00s.mp4', start: 30, dur: 12, anchor: 36, upload_category: 'potg' }, null,
      'game=valorant&category=potg&game_time_ms=36000'],
    ['kill', 'lol', { file: 'quiro_1_01m00s.mp4', start: 1, dur: 1, anchor: 1 },
      { clock_offset: 0, active: 'Haneul#KR1', players: [{ riotId: 'Haneul#KR1', rawChampionName: "game_character_displayname_Kai'Sa" }] },
      "game=lol&category=potg&game_time_ms=1000&champion=Kai'Sa"],
    ['kill', 'lol', { file: 'quiro_1_01m00s.mp4', start: 1, dur: 1, anchor: 1 },
      { clock_offset: 0, active: 'Haneul', players: [{ summonerName: 'Haneul', rawChampionName: 'Nunu & Willump' }] },
      'game=lol&category=potg&game_time_ms=1000&champion=Nunu%20%26%20Willump'],
    ['kill', 'lol', { file: 'quiro_1_01m00s.mp4', start: 1, dur: 1, anchor: 1 },
      { clock_offset: 0, active: 'Haneul', players: [{ riotIdGameName: 'Haneul', rawChampionName: 'Bad-Name<x>' }] },
      'game=lol&category=potg&game_time_ms=1000'],
    ['kill', 'lol', { file: 'quiro_1_01m00s.mp4', start: 1, dur: 1, anchor: 1 },
      { clock_offset: 0, active: 'Haneul#KR1', players: [{ summonerName: 'Other', rawChampionName: 'Zed' }, { summonerName: 'Haneul', rawChampionName: 'Ahri' }] },
      'game=lol&category=potg&game_time_ms=1000&champion=Ahri'],
  ];
  it('upload query by method, category, kill type, game time and champion', async () => {
    const ui = await open(browser, { storage: { 'quiro.auto': 'x' } });
    await ui.start({ handle: 'tester' });
    for (let i = 0; i < QUERIES.length; i++) {
      const [method, game, short, events, query] = QUERIES[i];
      const name = '20250131-2000' + String(i).padStart(2, '0');
      await ui.deliver({ type: 'clips', game: name, mode: method, state: 'done', report: game ? { game, shorts: [short] } : { shorts: [short] },
        events: events || undefined });
      await ui.click('#revPublic');
      assert.deepEqual(uploads(await ui.take()), ['upload|' + name + '|' + method + '|quiro_1_01m00s.mp4|' + query + '|1'], JSON.stringify(QUERIES[i]));
    }
    await ui.close();
  });

  it('shorts with an unsafe file name are left out', async () => {
    const ui = await open(browser, { storage: { 'quiro.auto': 'x' } });
    await ui.start({ handle: 'tester' });
    await ui.deliver(clipsDone(RECORDING, 'kill', [{ file: 'quiro_1|x.mp4', start: 1, dur: 1 }, { file: '../quiro_1.mp4', start: 1, dur: 1 },
      { file: 'Quiro_2.mp4', start: 1, dur: 1 }, { file: 'sub/quiro_3_00m01s.mp4', start: 1, dur: 1 }]));
    // Only the last path element counts, so "../quiro_1.mp4" is the short "quiro_1.mp4".
    assert.equal(await ui.text('#revPos'), '클립 1 / 2');
    await ui.click('#revPublic');
    await ui.click('#revPublic');
    assert.deepEqual(uploads(await ui.take()).map((u) => u.split('|')[3]), ['quiro_1.mp4', 'quiro_3_00m01s.mp4']);
    await ui.close();
  });

  it('the countdown publishes after 30 s, pauses while hidden or AUTO is off, and starts again for each item', async () => {
    const ui = await reviewing({}, true);
    await ui.take();
    const run = (ms) => ui.page.clock.runFor(ms);
    await run(29900);
    assert.deepEqual(uploads(await ui.take()), []);
    assert.equal(await ui.text('#revFoot'), '시간이 지나면 현재 클립을 공개해요.');
    await ui.eval(() => { Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true }); });
    await run(60000);
    assert.deepEqual(uploads(await ui.take()), [], 'hidden window');
    await ui.eval(() => { Object.defineProperty(document, 'visibilityState', { value: 'visible', configurable: true }); });
    await run(200);
    assert.equal(uploads(await ui.take()).length, 1, 'published at zero');
    assert.equal(await ui.text('#revPos'), '클립 2 / 3');
    await run(15000);
    await ui.click('#revAuto');
    assert.equal(await ui.text('#revAuto'), 'AUTO 켜기');
    assert.equal(await ui.eval(() => localStorage.getItem('quiro.auto')), 'x');
    await run(60000);
    assert.deepEqual(uploads(await ui.take()), [], 'AUTO off');
    await ui.click('#revAuto');
    await run(29900);
    assert.deepEqual(uploads(await ui.take()), [], 'restarted from 30 s');
    await run(200);
    assert.equal(uploads(await ui.take()).length, 1);
    await ui.close();
  });

  it('upload results: published, private, kept local, failed and retried', async () => {
    const ui = await reviewing({ 'quiro.auto': 'x' });
    const upload = (file, state, err, id = '') => ui.deliver({ type: 'upload', game: RECORDING, mode: 'kill', file, state, id, err, origin: SERVICE });
    const items = () => ui.eval(() => [...document.querySelectorAll('#revBatches .item .istate')].map((n) => n.textContent));
    await ui.click('#revPublic');
    await ui.click('#revSkip');
    await ui.click('#revPrivate');
    assert.deepEqual(await items(), ['업로드 중…', '건너뜀 · PC에 보관', '업로드 중…']);
    assert.equal(await ui.text('#revFoot'), '업로드 중…');
    assert.deepEqual(await jobs(ui), ['21:45:01 로직 클립 업로드 중…']);
    await upload('quiro_1_15m01s.mp4', 'ok', '', 'abcDEF012_-x');
    await upload('quiro_3_10m50s.mp4', 'fail', 'net');
    assert.deepEqual(await items(), ['공개됨', '건너뜀 · PC에 보관', '인터넷 연결을 확인해 주세요']);
    assert.equal(await ui.text('#revFoot'), '다시 시도하거나 건너뛸 수 있어요.');
    assert.equal(await ui.text('#revPos'), '클립 3 / 3');
    assert.equal(await ui.eval(() => document.getElementById('revVideo').getAttribute('src')), MEDIA + '/' + RECORDING + '/kill/quiro_3_10m50s.mp4');
    assert.deepEqual(await jobs(ui), ['21:45:01 로직 보냄 1 · 실패 1 · 인터넷 연결을 확인해 주세요']);
    await ui.click('#revPrivate');
    await upload('quiro_3_10m50s.mp4', 'ok', '', 'abcDEF012_-y');
    assert.deepEqual(await items(), ['공개됨', '건너뜀 · PC에 보관', '비공개 저장됨']);
    assert.equal(await ui.text('#revFoot'), '클립 검토를 마쳤어요.');
    assert.equal(await ui.eval(() => document.getElementById('revVideo').getAttribute('src')), SERVICE + '/api/client/video/abcDEF012_-y.mp4');
    assert.deepEqual(await jobs(ui), ['21:45:01 로직 보냄 2 · 실패 1']);
    // An event for an item that is not being sent changes nothing.
    await upload('quiro_2_05m12s.mp4', 'ok', '', 'abcDEF012_-z');
    assert.deepEqual(await items(), ['공개됨', '건너뜀 · PC에 보관', '비공개 저장됨']);
    await ui.close();
  });

  const ERRORS = [
    ['upload_source', 'failed', '요약 결과를 확인할 수 없어요. 클립을 다시 만들어 주세요'],
    ['upload_grant', 'failed', '업로드 허가를 확인하지 못했어요'],
    ['local_only', 'skipped', '로컬 녹화 테스트 · PC에만 저장했어요'],
    ['login', 'failed', '로그인이 필요해요'],
    ['daily_limit', 'failed', '오늘 보낼 수 있는 50개를 다 썼어요'],
    ['file', 'failed', '파일이 없어요'],
    ['bad', 'failed', '서버가 거절했어요'],
    ['net', 'failed', '인터넷 연결을 확인해 주세요'],
    ['weird', 'failed', '업로드 실패'],
  ];
  it('each upload error has its text', async () => {
    const ui = await open(browser, { storage: { 'quiro.auto': 'x' } });
    await ui.start({ handle: 'tester' });
    for (let i = 0; i < ERRORS.length; i++) {
      const [err, state, text] = ERRORS[i];
      const name = '20250131-2100' + String(i).padStart(2, '0');
      await ui.deliver(clipsDone(name, 'kill', [shorts[1]]));
      await ui.click('#revPublic');
      await ui.deliver({ type: 'upload', game: name, mode: 'kill', file: 'quiro_2_05m12s.mp4', state: 'fail', id: '', err, origin: SERVICE });
      const got = await ui.eval((n) => { const li = [...document.querySelectorAll('#revBatches .batch')].find((b) => b.textContent.includes(n));
        const item = li.querySelector('.item'); return [item.className.split(' ')[1], item.querySelector('.istate').textContent]; },
      name.substring(9, 11) + ':' + name.substring(11, 13) + ':' + name.substring(13, 15));
      assert.deepEqual(got, [state, text], err);
      if (state === 'failed') await ui.click('#revSkip');
    }
    await ui.close();
  });

  it('clips kept private raise the corner notice, counted until it is closed', async () => {
    const ui = await reviewing({ 'quiro.auto': 'x' });
    const files = ['quiro_1_15m01s.mp4', 'quiro_2_05m12s.mp4', 'quiro_3_10m50s.mp4'];
    const errs = ['publish_limit', 'blocked', 'publish'];
    const texts = ['오늘 공개 한도에 도달했어요. 내 클립에서 확인할 수 있어요.', '공개로 전환하지 못했어요. 내 클립에서 확인할 수 있어요.',
      '공개로 전환하지 못했어요. 내 클립에서 확인할 수 있어요.'];
    for (let i = 0; i < 3; i++) {
      await ui.click('#revPublic');
      await ui.deliver({ type: 'upload', game: RECORDING, mode: 'kill', file: files[i], state: 'ok', id: 'abcDEF012_-' + i, err: errs[i], origin: SERVICE });
      assert.equal(await ui.text('#cornerTitle'), '클립 ' + (i < 2 ? i + 1 : 1) + '개를 비공개로 저장했어요');
      assert.equal(await ui.text('#cornerText'), texts[i]);
      if (i === 1) { await ui.click('#cornerClose'); assert.equal(await ui.hidden('#corner'), true); }
    }
    assert.equal(await ui.text('#cornerTitle'), '클립 1개를 비공개로 저장했어요');
    assert.deepEqual(await ui.eval(() => [...document.querySelectorAll('#revBatches .istate')].map((n) => n.textContent)),
      ['비공개 저장됨', '비공개 저장됨', '비공개 저장됨']);
    await ui.close();
  });

  it('"닫기" keeps the items for "클립 검토"; a game closes the review and it comes back after', async () => {
    const ui = await reviewing({ 'quiro.auto': 'x' });
    await ui.click('#revClose');
    assert.equal(await ui.hidden('#review'), true);
    assert.equal(await ui.text('#pageTitle'), 'HOME');
    await ui.deliver(clipsDone(OLDER, 'kill', [shorts[0]]));
    assert.equal(await ui.hidden('#review'), true, 'deferred');
    assert.equal(await ui.text('#reviewCount'), '4');
    await ui.take();
    await ui.click('#reviewOpen');
    assert.equal(await ui.hidden('#review'), false);
    assert.deepEqual(await ui.take(), ['review:show']);
    assert.equal(await ui.text('#revPos'), '클립 1 / 4');
    await ui.deliver(rec('lol', 'rec'));
    assert.equal(await ui.hidden('#review'), true);
    assert.equal(await ui.text('#pageTitle'), 'HOME');
    assert.equal(await ui.eval(() => document.getElementById('reviewOpen').disabled), true);
    await ui.deliver(rec('lol', 'saving'));
    assert.equal(await ui.hidden('#review'), true);
    await ui.deliver(rec('lol', 'failed'));
    assert.equal(await ui.hidden('#review'), false, 'back when the game is over');
    await ui.close();
  });

  it('the other method: through the AI notice, once, and not after the recording was removed', async () => {
    const ui = await reviewing({ 'quiro.auto': 'x' });
    await ui.deliver(clipsDone(OLDER, 'kill', [shorts[0]]));
    const buttons = () => ui.eval(() => [...document.querySelectorAll('#revBatches .batchhead button')].map((b) => [b.textContent, b.disabled]));
    assert.deepEqual(await buttons(), [['AI로도 만들기', false], ['AI로도 만들기', false]]);
    await ui.take();
    await ui.page.locator('#revBatches .batchhead button').first().click();
    assert.equal(await ui.hidden('#aiNotice'), false);
    await ui.click('#aiNoticeOk');
    assert.deepEqual(await ui.take(), ['process|' + RECORDING + '|model']);
    await ui.deliver({ type: 'recording-removed', game: OLDER });
    assert.deepEqual(await buttons(), [['AI로도 만들기', true], ['AI로도 만들기', true]]);
    await ui.deliver({ type: 'clips', game: RECORDING, mode: 'model', state: 'done', events: eventsFile('Win'),
      report: { game: 'lol', shorts: [{ file: 'quiro_1_01m00s.mp4', start: 1, dur: 2, upload_category: 'funny' }] } });
    assert.deepEqual((await buttons())[2], ['로직로도 만들기', true]);
    // Not a League report: no second method.
    await ui.deliver(clipsDone('20250131-230000', 'model', [shorts[1]], 'valorant'));
    assert.equal((await buttons()).length, 3);
    await ui.close();
  });

  it('signing out drops batches, jobs and the notice', async () => {
    const ui = await reviewing({ 'quiro.auto': 'x' });
    await ui.click('#revPublic');
    await ui.deliver({ type: 'upload', game: RECORDING, mode: 'kill', file: 'quiro_1_15m01s.mp4', state: 'ok', id: 'abcDEF012_-x', err: 'blocked', origin: SERVICE });
    await ui.deliver({ type: 'auth', state: 'out', handle: null, err: '' });
    assert.equal(await ui.hidden('#review'), true);
    assert.equal(await ui.hidden('#corner'), true);
    assert.equal(await ui.hidden('#jobsBox'), true);
    assert.equal(await ui.hidden('#reviewOpen'), true);
    await ui.deliver({ type: 'auth', state: 'in', handle: 'tester', err: '' });
    assert.equal(await ui.hidden('#review'), true);
    assert.deepEqual(await jobs(ui), []);
    await ui.close();
  });
});

describe('saved moments', () => {
  const saved = (file, game = 'lol', name = RECORDING, seconds = 30) => ({ type: 'moment', state: 'saved', game, name, file, seconds });
  const items = (ui) => ui.eval(() => [...document.querySelectorAll('#revBatches .batch')].map((b) =>
    b.querySelector('.batchhead b').textContent + ': ' + b.querySelectorAll('.item').length));

  it('a match\'s moments join the review with its shorts, a manual recording\'s at once, uploaded from moments/', async () => {
    const ui = await open(browser, { storage: { 'quiro.auto': 'x' } });
    await ui.start({ handle: 'tester' });
    await ui.deliver(rec('lol', 'rec'), saved('moment_1_14m40s.mp4'), saved('moment_2_15m30s.mp4'), rec('lol', 'saving'),
      rec('lol', 'recorded', RECORDING));
    assert.equal(await ui.hidden('#review'), true, 'waits for the shorts');
    await ui.deliver(clipsDone());
    assert.equal(await ui.text('#revPos'), '클립 1 / 5');
    const time = RECORDING.substring(9, 11) + ':' + RECORDING.substring(11, 13) + ':' + RECORDING.substring(13, 15);
    assert.deepEqual(await items(ui), [time + ' · 로직: 3', time + ' · 방금 장면: 2']);
    for (let i = 0; i < 3; i++) await ui.click('#revSkip');
    assert.equal(await ui.eval(() => document.getElementById('revVideo').getAttribute('src')),
      MEDIA + '/' + RECORDING + '/moments/moment_1_14m40s.mp4');
    await ui.click('#revPublic');
    await ui.click('#revPrivate');
    // The press is the clip's end: 14:40 + 29 s in the recording, less the clock offset (12.5 s).
    assert.deepEqual(uploads(await ui.take()), [
      'upload|' + RECORDING + '|moments|moment_1_14m40s.mp4|game=lol&category=potg&game_time_ms=896500&champion=Ahri|1',
      'upload|' + RECORDING + '|moments|moment_2_15m30s.mp4|game=lol&category=potg&game_time_ms=946500&champion=Ahri|0',
    ]);
    await ui.deliver({ type: 'upload', game: RECORDING, mode: 'moments', file: 'moment_1_14m40s.mp4', state: 'ok', id: 'AbCdEfGhIjKl', err: '', origin: SERVICE });
    assert.match(await ui.text('#revBatches'), /공개됨/);
    await ui.close();

    const manual = await open(browser, { storage: { 'quiro.auto': 'x' } });
    await manual.start({ handle: 'tester' });
    await manual.deliver(rec('valorant', 'rec'), saved('moment_1_00m05s.mp4', 'valorant', RECORDING, 12.3), rec('valorant', 'saving'),
      rec('valorant', 'recorded', RECORDING));
    assert.equal(await manual.text('#revPos'), '클립 1 / 1');
    await manual.click('#revPublic');
    assert.deepEqual(uploads(await manual.take()),
      ['upload|' + RECORDING + '|moments|moment_1_00m05s.mp4|game=valorant&category=potg&game_time_ms=16300|1']);
    await manual.close();
  });

  it('a failed job still brings its moments; unsafe names and other answers bring none', async () => {
    const ui = await open(browser, { storage: { 'quiro.auto': 'x' } });
    await ui.start({ handle: 'tester' });
    await ui.deliver(saved('moment_1_01m00s.mp4'), saved('../moment_2_01m00s.mp4'), saved('moment_3_1m00s.mp4'),
      saved('moment_4_01m00s.mp4', 'tft'), saved('moment_5_01m00s.mp4', 'lol', '../x'),
      { type: 'moment', state: 'none' }, { type: 'moment', state: 'failed', err: 'cut' },
      rec('lol', 'recorded', RECORDING), { type: 'clips', game: RECORDING, mode: 'kill', state: 'fail' });
    assert.equal(await ui.text('#revPos'), '클립 1 / 1');
    assert.equal(await ui.eval(() => document.getElementById('revVideo').getAttribute('src')),
      MEDIA + '/' + RECORDING + '/moments/moment_1_01m00s.mp4');
    await ui.close();
  });
});

