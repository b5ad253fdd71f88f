// The home column: current game, manual recording, AI files, history, death
// clips, statistics, and the death cam replay.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { launch, open, rec, MEDIA } from './harness.mjs';
import { RECORDING, OLDER, snapshot, history, leagueEntry, players, taglessPlayers } from './fixtures.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });
const panel = (ui) => ui.eval(() => document.getElementById('gamePanel').innerText.replace(/\s+/g, ' ').trim());

describe('current game', () => {
  it('League: follows snapshots only while recording', async () => {
    const ui = await open(browser);
    await ui.start();
    const steps = [
      [[snapshot], '진행 중인 경기가 없어요.'],
      [[rec('lol', 'rec')], '경기 정보를 불러오는 중… 방금 장면 저장'],
      [[snapshot], '아 아리 녹화 중 20:34 7 / 2 / 9 15:01 더블킬 15:01 적 처치 10:50 어시스트 6:41 전사 방금 장면 저장'],
      [[Object.assign({}, snapshot, { active: 'Nobody#0' })], '경기 정보를 불러오는 중… 방금 장면 저장'],
      // "name#TAG" for a player listed by the name alone; two players of that name are nobody
      [[Object.assign({}, snapshot, { players: taglessPlayers })], '아 아리 녹화 중 20:34 7 / 2 / 9 15:01 더블킬 15:01 적 처치 10:50 어시스트 6:41 전사 방금 장면 저장'],
      [[Object.assign({}, snapshot, { players: [...taglessPlayers, taglessPlayers[0]] })], '경기 정보를 불러오는 중… 방금 장면 저장'],
      [[Object.assign({}, snapshot, { active: 'Haneul', players: taglessPlayers.map((p) => ({ ...p, summonerName: 'Haneul#KR1' })) })],
        '경기 정보를 불러오는 중… 방금 장면 저장'],
      [[rec('lol', 'saving')], '녹화를 저장하는 중…'],
      [[rec('lol', 'recorded', RECORDING)], '진행 중인 경기가 없어요.'],
    ];
    for (const [events, text] of steps) {
      await ui.deliver(...events);
      assert.equal(await panel(ui), text);
    }
    assert.equal(await ui.text('#gameTitle'), '이번 판 · 리그 오브 레전드');
    await ui.close();
  });

  const MANUAL = [
    // [events, button text, disabled, line]
    [[], '녹화 시작 F8', false, '게임을 연 뒤 녹화를 시작하세요. 녹화가 끝나면 AI로 요약해요.'],
    [[rec('valorant', 'window_unavailable')], '녹화 시작 F8', false, '녹화할 게임 창을 찾지 못했어요.'],
    [[rec('valorant', 'window_not_ready')], '녹화 시작 F8', false, '게임 창을 복원한 뒤 다시 녹화를 눌러 주세요.'],
    [[rec('valorant', 'recording_tools_missing')], '녹화 시작 F8', false, '녹화 도구(FFmpeg) 파일이 없어요.'],
    [[rec('valorant', 'recording_folder_error')], '녹화 시작 F8', false, '녹화 폴더를 만들지 못했어요.'],
    [[rec('valorant', 'capture_start_failed')], '녹화 시작 F8', false, '영상 캡처를 시작하지 못했어요. capture.log를 확인해 주세요.'],
    [[rec('valorant', 'busy')], '녹화 시작 F8', false, '다른 게임을 녹화 중이에요.'],
    [[rec('valorant', 'storage_low')], '녹화 시작 F8', false, '녹화할 디스크 공간이 부족해요.'],
    [[rec('lol', 'rec')], '녹화 시작 F8', true, '녹화할 디스크 공간이 부족해요.'],
    [[rec('lol', 'recorded', RECORDING)], '녹화 시작 F8', false, '녹화할 디스크 공간이 부족해요.'],
    [[rec('valorant', 'rec')], '녹화 종료 · AI 요약 F8', false, '녹화 중 · 0:00'],
    [[rec('valorant', 'saving')], '녹화 종료 · AI 요약 F8', true, '녹화를 저장하는 중…'],
    [[rec('valorant', 'failed')], '녹화 시작 F8', false, '녹화를 저장하지 못했어요.'],
    [[rec('valorant', 'rec'), rec('valorant', 'recorded', RECORDING)], '녹화 시작 F8', false, '녹화 저장 완료 · AI 요약 시작'],
    // The remembered notice wins over the hint while idle.
    [[rec('eternal_return', 'rec')], '녹화 시작 F8', true, '녹화 저장 완료 · AI 요약 시작'],
  ];
  it('VALORANT: the manual button and its notices follow the "game" events', async () => {
    const ui = await open(browser);
    await ui.start({ handle: 'tester' });
    await ui.deliver({ type: 'hotkey', ok: true });
    await ui.click('.gtab[data-game="valorant"]');
    for (const [events, button, disabled, line] of MANUAL) {
      await ui.deliver(...events);
      const label = JSON.stringify(events);
      assert.equal(await ui.eval(() => document.getElementById('manualRec').innerText.replace(/\s+/g, ' ').trim()), button, label);
      assert.equal(await ui.eval(() => document.getElementById('manualRec').disabled), disabled, label);
      assert.equal(await ui.text('#gamePanel .manualline'), line, label);
    }
    assert.equal(await ui.text('#gameTitle'), '이번 판 · 발로란트');
    await ui.close();
  });

  it('pressing the button: login cover when signed out, the AI notice before a start, stop while recording', async () => {
    const ui = await open(browser);
    await ui.start();
    await ui.click('.gtab[data-game="eternal_return"]');
    await ui.take();
    await ui.click('#manualRec');
    assert.equal(await ui.hidden('#loginCover'), false);
    assert.deepEqual(await ui.take(), []);
    await ui.deliver({ type: 'auth', state: 'in', handle: 'tester', err: '' });
    await ui.click('.gtab[data-game="eternal_return"]');
    await ui.take();
    await ui.click('#manualRec');
    assert.equal(await ui.hidden('#aiNotice'), false);
    assert.deepEqual(await ui.take(), []);
    await ui.click('#aiNoticeOk');
    assert.deepEqual(await ui.take(), ['recording:eternal_return']);
    assert.equal(await ui.eval(() => document.getElementById('manualRec').disabled), true, 'pending');
    await ui.deliver(rec('eternal_return', 'rec'));
    await ui.click('#manualRec');
    assert.deepEqual(await ui.take(), ['recording:stop']);
    await ui.close();
  });

  it('without a notice, another game\'s recording is the hint', async () => {
    const ui = await open(browser);
    await ui.start({ handle: 'tester' });
    await ui.click('.gtab[data-game="valorant"]');
    await ui.deliver(rec('eternal_return', 'rec'));
    assert.equal(await ui.text('#gamePanel .manualline'), '다른 게임 녹화가 끝나면 시작할 수 있어요.');
    await ui.close();
  });

  it('with the method already AI a start needs no notice', async () => {
    const ui = await open(browser, { storage: { 'quiro.mode': 'model' } });
    await ui.start({ handle: 'tester' });
    await ui.click('.gtab[data-game="valorant"]');
    await ui.take();
    await ui.click('#manualRec');
    assert.equal(await ui.hidden('#aiNotice'), true);
    assert.deepEqual(await ui.take(), ['recording:valorant']);
    await ui.close();
  });
});

describe('AI files', () => {
  const AI = [
    [[], true, null, null, null],
    [[{ type: 'ai', state: 'missing' }], false, 'AI 미리 받기', false, 'AI 요약 파일(약 3.4GB)을 미리 받아 두면 게임이 끝나자마자 요약해요.'],
    ['click', false, '받는 중…', true, 'AI 요약 파일을 받는 중이에요. 앱을 켜 두세요.'],
    [[{ type: 'ai', state: 'progress', done: 1073741824, total: 4294967296 }], false, '25%', true, 'AI 요약 파일 받는 중 · 1.0 / 4.0GB'],
    [[{ type: 'ai', state: 'progress', done: 1.5, total: 4294967296 }], false, '25%', true, 'AI 요약 파일 받는 중 · 1.0 / 4.0GB'],
    [[{ type: 'ai', state: 'progress', done: 10, total: 0 }], false, '25%', true, 'AI 요약 파일 받는 중 · 1.0 / 4.0GB'],
    [[{ type: 'ai', state: 'failed' }], false, '다시 받기', false, 'AI 파일을 받지 못했어요. 인터넷 연결과 디스크 공간(약 4GB)을 확인해 주세요.'],
    [[{ type: 'ai', state: 'ready' }], false, null, null, 'AI 준비 완료 · 게임이 끝나면 바로 요약해요.'],
  ];
  it('the box follows the model-files job', async () => {
    const ui = await open(browser);
    const sent = await ui.start();
    assert.equal(sent.filter((c) => c === 'ai:status').length, 1);
    for (const [events, hidden, button, disabled, text] of AI) {
      if (events === 'click') {
        await ui.click('#aiBtn');
        assert.deepEqual(await ui.take(), ['ai:prepare']);
      } else await ui.deliver(...events);
      const label = JSON.stringify(events);
      assert.equal(await ui.hidden('#aiBox'), hidden, label);
      if (hidden) continue;
      assert.equal(await ui.text('#aiText'), text, label);
      assert.equal(await ui.eval(() => !document.getElementById('aiBtn').hidden), button !== null, label);
      if (button !== null) {
        assert.equal(await ui.text('#aiBtn'), button, label);
        assert.equal(await ui.eval(() => document.getElementById('aiBtn').disabled), disabled, label);
      }
    }
    assert.equal(await ui.eval(() => document.getElementById('aiFill').dataset.permille), '250');
    // Home again asks no second time.
    await ui.click('.nav[data-page="set"]');
    await ui.click('.nav[data-page="home"]');
    assert.equal((await ui.take()).filter((c) => c === 'ai:status').length, 0);
    await ui.close();
  });

  it('"ready" without a download leaves the box hidden', async () => {
    const ui = await open(browser);
    await ui.start();
    await ui.deliver({ type: 'ai', state: 'missing' }, { type: 'ai', state: 'ready' });
    assert.equal(await ui.hidden('#aiBox'), true);
    await ui.close();
  });
});

describe('history and death clips', () => {
  const entries = () => ui.eval(() => [...document.querySelectorAll('#historyList li')].map((li) => li.innerText.replace(/\s+/g, ' ').trim()));
  let ui;
  it('shows only the latest answer for the selected game', async () => {
    ui = await open(browser);
    const sent = await ui.start({ handle: 'tester' });
    assert.ok(sent.includes('game:history|lol|1'));
    assert.deepEqual(await entries(), ['기록을 불러오는 중…']);
    const steps = [
      [history(0, [leagueEntry(RECORDING, 'Win')]), ['기록을 불러오는 중…']],
      [history(1, [leagueEntry(RECORDING, 'Win')], 'valorant'), ['기록을 불러오는 중…']],
      [history(1, [leagueEntry(RECORDING, 'Win', ['death_1_06m41s.mp4', 'death_12_31m00s.mp4', 'x.mp4']),
        leagueEntry(OLDER, 'Lose'), leagueEntry('2025013-1234567', 'Win'), { name: OLDER, data: { active: 'x', players }, deaths: [] },
        { name: OLDER, data: Object.assign(leagueEntry(OLDER, 'Win').data, { players: taglessPlayers }), deaths: [] },
        { name: RECORDING, data: null, deaths: ['death_2_01m00s.mp4'] }]),
      ['아 아리 1/31 21:45 승리 2/1/1 데스 상황 보기 (2)', '아 아리 1/30 19:30 패배 2/1/1', '▶ 녹화 완료 1/30 19:30', '아 아리 1/30 19:30 승리 2/1/1',
        '▶ 녹화 완료 1/31 21:45 데스 상황 보기 (1)']],
      [history(1, []), ['이 게임의 저장된 경기 기록이 없어요.']],
    ];
    for (const [event, want] of steps) {
      await ui.deliver(event);
      assert.deepEqual(await entries(), want, JSON.stringify(event).slice(0, 80));
    }
    await ui.click('.gtab[data-game="valorant"]');
    assert.ok((await ui.take()).includes('game:history|valorant|2'));
    await ui.deliver(history(2, [{ name: RECORDING, data: null, deaths: ['death_1_06m41s.mp4'] }], 'valorant'));
    assert.deepEqual(await entries(), ['▶ 녹화 완료 1/31 21:45']);
    await ui.deliver(rec('valorant', 'rec'), rec('valorant', 'recorded', RECORDING));
    assert.ok((await ui.take()).includes('game:history|valorant|3'), 'asked again after a recording');
    await ui.click('.gtab[data-game="eternal_return"]');
    assert.equal(await ui.text('#erBox'), '이터널 리턴 경기 기록 조회는 작업 중이에요. 곧 열릴 예정이에요.');
    assert.ok(!(await ui.take()).some((c) => c.startsWith('game:history') || c.startsWith('er:games')));
    await ui.close();
  });

  it('signed out, no history is asked for', async () => {
    ui = await open(browser);
    const sent = await ui.start();
    assert.ok(!sent.some((c) => c.startsWith('game:history')));
    assert.deepEqual(await entries(), ['로그인하면 저장된 경기 기록을 볼 수 있어요.']);
    await ui.close();
  });

  it('the death clips dialog plays, deletes and restores clips', async () => {
    ui = await open(browser);
    await ui.start({ handle: 'tester' });
    await ui.deliver(history(1, [leagueEntry(RECORDING, 'Win', ['death_1_06m41s.mp4', 'death_2_13m05s.mp4'])]));
    await ui.click('.deathbtn');
    const clips = () => ui.eval(() => [...document.querySelectorAll('#deathList li')].map((li) =>
      [li.querySelector('.dlabel').textContent, li.querySelector('video').getAttribute('src')]));
    assert.deepEqual(await clips(), [
      ['1번째 데스 · 6:41', MEDIA + '/' + RECORDING + '/death/death_1_06m41s.mp4'],
      ['2번째 데스 · 13:05', MEDIA + '/' + RECORDING + '/death/death_2_13m05s.mp4'],
    ]);
    await ui.take();
    await ui.page.locator('#deathList li').first().locator('button').click();
    assert.deepEqual(await ui.take(), ['death:delete|' + RECORDING + '|death_1_06m41s.mp4']);
    assert.equal((await clips())[0][1], null, 'unloaded before the delete');
    await ui.deliver({ type: 'death-deleted', game: RECORDING, file: 'death_1_06m41s.mp4', ok: false });
    assert.deepEqual((await clips())[0], ['1번째 데스 · 6:41 · 삭제하지 못했어요', MEDIA + '/' + RECORDING + '/death/death_1_06m41s.mp4']);
    assert.deepEqual(await ui.take(), ['game:history|lol|2']);
    await ui.deliver({ type: 'death-deleted', game: RECORDING, file: 'death_1_06m41s.mp4', ok: true },
      { type: 'death-deleted', game: OLDER, file: 'death_2_13m05s.mp4', ok: true });
    assert.equal((await clips()).length, 1);
    await ui.deliver({ type: 'death-deleted', game: RECORDING, file: 'death_2_13m05s.mp4', ok: true });
    assert.equal(await ui.hidden('#deathDialog'), true, 'closes when empty');
    await ui.close();
  });
});

describe('statistics', () => {
  const STATS = [
    [{ public_clips: 12, likes: 3481, views: 1205440 }, ['12', '3,481', '1,205,440']],
    [{ public_clips: 12, likes: 3481 }, null],
    [{ public_clips: 12, likes: '3481', views: 4 }, null],
    [{ public_clips: 1.5, likes: 3, views: 4 }, null],
    [null, null],
  ];
  it('shows only complete integer statistics while signed in', async () => {
    const ui = await open(browser);
    const sent = await ui.start({ handle: 'tester' });
    assert.ok(sent.includes('stats'));
    for (const [data, want] of STATS) {
      await ui.deliver({ type: 'stats', data });
      assert.equal(await ui.hidden('#statsBox'), want === null, JSON.stringify(data));
      if (want) assert.deepEqual(await ui.eval(() => ['statClips', 'statLikes', 'statViews'].map((i) => document.getElementById(i).textContent)), want);
    }
    await ui.deliver({ type: 'stats', data: STATS[0][0] }, { type: 'auth', state: 'out', handle: null, err: '' });
    assert.equal(await ui.hidden('#statsBox'), true);
    await ui.deliver({ type: 'stats', data: STATS[0][0] });
    assert.equal(await ui.hidden('#statsBox'), true);
    await ui.close();
  });
});

describe('death cam', () => {
  const good = MEDIA + '/' + RECORDING + '/deathcam/live_3.mp4';
  const URLS = [
    [good, true],
    [MEDIA + '/my_rec-2/deathcam/live_12.mp4', true],
    ['https://evil.example/' + RECORDING + '/deathcam/live_3.mp4', false],
    ['quiro-media://other/' + RECORDING + '/deathcam/live_3.mp4', false],
    [MEDIA + '/../deathcam/live_3.mp4', false],
    [MEDIA + '/a.b/deathcam/live_3.mp4', false],
    [MEDIA + '/' + RECORDING + '/death/live_3.mp4', false],
    [MEDIA + '/' + RECORDING + '/deathcam/live_x.mp4', false],
    [MEDIA + '/' + RECORDING + '/deathcam/live_3.mp4?x', false],
    [MEDIA + '/' + RECORDING + '/deathcam/live_3.mkv', false],
    [MEDIA + '/' + RECORDING + '/deathcam/sub/live_3.mp4', false],
  ];
  // The shown state is read in the same turn as the event: the stand-in has no media origin to play from.
  const showNow = (ui, event) => ui.eval((e) => {
    window.__deliver(e);
    const v = document.getElementById('deathVideo');
    return { shown: !document.getElementById('deathcam').hidden, src: v.getAttribute('src'), muted: v.muted };
  }, event);
  it('plays only the media origin\'s death cam files', async () => {
    const ui = await open(browser);
    await ui.start();
    for (const [url, plays] of URLS) {
      const got = await showNow(ui, { type: 'deathcam', state: 'show', url });
      assert.equal(got.shown, plays, url);
      if (plays) assert.deepEqual(got, { shown: true, src: url, muted: true });
      await ui.deliver({ type: 'deathcam', state: 'hide' });
      assert.equal(await ui.hidden('#deathcam'), true);
    }
    await ui.close();
  });

  it('closes 600 ms after the end, and shows nothing with the setting off', async () => {
    const ui = await open(browser, { clock: true });
    await ui.start();
    await showNow(ui, { type: 'deathcam', state: 'show', url: good });
    // This browser cannot load the media origin: let that failure (which also closes the
    // replay soon) land before the end is played, or a loaded machine delivers it late.
    await ui.page.waitForFunction(() => document.getElementById('deathVideo').error !== null);
    await new Promise((resolve) => setTimeout(resolve, 200));
    await ui.eval(() => document.getElementById('deathVideo').dispatchEvent(new Event('ended')));
    await ui.page.clock.runFor(599);
    assert.equal(await ui.hidden('#deathcam'), false);
    await ui.page.clock.runFor(1);
    assert.equal(await ui.hidden('#deathcam'), true);
    await ui.click('.nav[data-page="set"]');
    await ui.click('#setDeathCam');
    assert.equal((await showNow(ui, { type: 'deathcam', state: 'show', url: good })).shown, false);
    await ui.close();
  });
});

describe('saved moments', () => {
  it('"방금 장면 저장" while recording sends the command, and each answer has its notice', async () => {
    const ui = await open(browser, { storage: { 'quiro.momentkey': 'F9' } });
    await ui.start({ handle: 'tester' });
    await ui.deliver({ type: 'momentkey', ok: true });
    assert.equal(await ui.eval(() => document.getElementById('momentSave')), null, 'no recording, no button');
    await ui.click('.gtab[data-game="valorant"]');
    await ui.deliver(rec('valorant', 'rec'));
    assert.equal(await ui.eval(() => document.getElementById('momentSave').innerText.replace(/\s+/g, ' ').trim()), '방금 장면 저장 F9');
    await ui.take();
    await ui.click('#momentSave');
    assert.deepEqual(await ui.take(), ['moment:save']);
    const NOTICES = [
      [{ state: 'saved', game: 'valorant', name: RECORDING, file: 'moment_1_00m05s.mp4', seconds: 30 }, '방금 장면을 저장했어요', false],
      [{ state: 'none' }, '녹화 중일 때만 장면을 저장할 수 있어요', true],
      [{ state: 'failed', err: 'storage_low' }, '디스크 공간이 부족해 장면을 저장하지 못했어요', true],
      [{ state: 'failed', err: 'cut' }, '장면을 저장하지 못했어요', true],
    ];
    for (const [event, text, warn] of NOTICES) {
      await ui.deliver(Object.assign({ type: 'moment' }, event));
      assert.equal(await ui.hidden('#momentNotice'), false, text);
      assert.equal(await ui.text('#momentNotice'), text);
      assert.equal(await ui.eval(() => document.getElementById('momentNotice').classList.contains('warn')), warn, text);
    }
    await ui.deliver(rec('valorant', 'saving'));
    assert.equal(await ui.eval(() => document.getElementById('momentSave')), null, 'not while saving');
    await ui.close();
  });
});

