// The catalog screens: ranking, my clips, the shorts feed, playback and reactions.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { launch, open, clip, catalogEvent, SERVICE } from './harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });
const ids = ['Ab3dEf6hIj0A', 'Bc4eFg7iJk1B', 'Cd5fGh8jKl2C', 'De6gHi9kLm3D', 'Ef7hIj0lMn4E', 'Fg8iJk1mNo5F'];
const cards = (ui) => ui.eval(() => [...document.querySelectorAll('#catList .card')].filter((c) => !c.hidden).map((c) => c.dataset.id));
const social = (id, action, status, data) => ({ type: 'clip-social', id, action, status, data });
const PIXEL = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');

describe('ranking', () => {
  it('shows the current view and game only, drops bad ids, fills the banner and filters', async () => {
    // One thumbnail loads; the other fails and goes away.
    const ui = await open(browser, { routes: (r) => (r.request().url().includes(ids[0]) ? r.fulfill({ body: PIXEL, contentType: 'image/png' }) : r.abort()) });
    await ui.start();
    assert.deepEqual(await ui.eval(() => [...document.querySelectorAll('#filters button')].map((b) => b.disabled)), [true, true, true]);
    const first = [clip(ids[0], { thumb: true, badge: 'PENTA', likes: 12, views: 340, handle: 'maker' }),
      clip('short', {}), clip('Bad.id.12345', {}), clip(ids[1], { category: 'funny', handle: null, duration_ms: 65000 }),
      clip(ids[2], { category: 'potg', thumb: true })];
    await ui.deliver(catalogEvent('rank', 'valorant', first), catalogEvent('mine', 'lol', first));
    assert.deepEqual(await cards(ui), [], 'another game or view');
    await ui.deliver(catalogEvent('rank', 'lol', first));
    assert.deepEqual(await cards(ui), [ids[0], ids[1], ids[2]]);
    await ui.page.waitForFunction(() => document.querySelectorAll('#catList .thumb img').length === 1);
    assert.deepEqual(await ui.eval(() => [...document.querySelectorAll('#catList .card')].map((c) => c.innerText.replace(/\s+/g, ' ').trim())), [
      '1 0:32 PENTA @maker 조회 340 좋아요 12', '재미 2 1:05 재미 작성자 미표시 조회 40 좋아요 3', 'POTG 3 0:32 POTG @maker 조회 40 좋아요 3']);
    assert.equal(await ui.eval(() => document.querySelector('#catList .card img').getAttribute('src')), SERVICE + '/api/client/thumb/' + ids[0] + '.jpg');
    assert.equal(await ui.text('#bannerTitle'), 'PENTA · 0:32');
    assert.equal(await ui.text('#bannerMeta'), 'QUIRO 12 · 조회 340');
    await ui.click('#filters [data-filter="funny"]');
    assert.deepEqual(await cards(ui), [ids[1]]);
    await ui.click('#filters [data-filter="potg"]');
    assert.deepEqual(await cards(ui), [ids[0], ids[2]]);
    await ui.deliver(catalogEvent('rank', 'lol', [clip(ids[3], { category: 'funny' })]));
    assert.equal(await ui.hidden('#filterNone'), false);
    assert.equal(await ui.text('#filterNone'), '이 분류에 표시할 클립이 없어요.');
    await ui.close();
  });

  it('pages on with "더보기", once at a time, only with the matching offset', async () => {
    const ui = await open(browser);
    await ui.start();
    await ui.deliver(catalogEvent('rank', 'lol', [clip(ids[0]), clip(ids[1])], { data: { clips: [clip(ids[0]), clip(ids[1])], more: true } }));
    assert.equal(await ui.hidden('#catMore'), false);
    await ui.click('#catMore');
    assert.equal(await ui.text('#catMore'), '불러오는 중…');
    await ui.eval(() => document.getElementById('catMore').click());
    assert.deepEqual(await ui.take(), ['catalog:rank|lol|2']);
    await ui.deliver(catalogEvent('rank', 'lol', null, { offset: 2 }));
    assert.equal(await ui.text('#catStatus'), '더 불러오지 못했어요. 다시 눌러 주세요.');
    assert.deepEqual(await cards(ui), [ids[0], ids[1]]);
    await ui.click('#catMore');
    await ui.deliver(catalogEvent('rank', 'lol', [clip(ids[4])], { offset: 5 }));
    assert.deepEqual(await cards(ui), [ids[0], ids[1]], 'offset differs');
    await ui.deliver(Object.assign(catalogEvent('rank', 'lol', [clip(ids[2]), clip(ids[3])], { offset: 2 }), { data: { clips: [clip(ids[2]), clip(ids[3])], more: false } }));
    assert.deepEqual(await cards(ui), ids.slice(0, 4));
    assert.equal(await ui.hidden('#catMore'), true);
    assert.equal(await ui.eval(() => document.querySelectorAll('#catList .rank')[3].textContent), '4');
    await ui.deliver(catalogEvent('rank', 'lol', [clip(ids[5])], { offset: 2 }));
    assert.deepEqual(await cards(ui), ids.slice(0, 4), 'a doubled answer');
    await ui.deliver(catalogEvent('rank', 'lol', null));
    assert.equal(await ui.text('#catStatus'), '클립을 불러오지 못했어요. 메뉴를 다시 눌러 주세요.');
    await ui.close();
  });

  it('an empty first page offers the way to a first clip', async () => {
    const cases = [
      { game: 'lol', text: '자동 녹화를 켜고 게임을 플레이하면 하이라이트를 만들 수 있어요.', button: '녹화 설정 보기', title: 'SETTINGS' },
      { game: 'valorant', text: '게임 창을 열고 녹화하세요. 녹화가 끝나면 AI가 하이라이트를 골라줘요.', button: '녹화 안내', title: 'HOME' },
    ];
    for (const c of cases) {
      const ui = await open(browser);
      await ui.start();
      if (c.game !== 'lol') await ui.click('.gtab[data-game="' + c.game + '"]');
      await ui.deliver(catalogEvent('rank', c.game, [clip('bad')]));
      const text = await ui.eval(() => document.getElementById('catEmpty').innerText.replace(/\s+/g, ' ').trim());
      assert.equal(text, ({ lol: '리그 오브 레전드', valorant: '발로란트' })[c.game] + ' 첫 영상을 올려서 주인공이 되어보세요 ' + c.text + ' ' + c.button);
      await ui.click('#catEmpty .btn');
      assert.equal(await ui.text('#pageTitle'), c.title);
      if (c.game === 'lol') assert.equal(await ui.eval(() => document.getElementById('rowRecording').classList.contains('flash')), true);
      else assert.equal(await ui.eval(() => document.activeElement.id), 'manualRec');
      await ui.close();
    }
  });

  it('a finished upload reloads the ranking', async () => {
    const ui = await open(browser);
    await ui.start();
    await ui.deliver({ type: 'upload', game: '20250131-214501', mode: 'kill', file: 'quiro_1_00m01s.mp4', state: 'ok', id: ids[0], err: '', origin: SERVICE });
    assert.deepEqual(await ui.take(), ['catalog:rank|lol']);
    await ui.close();
  });
});

describe('my clips', () => {
  it('publish, make private and delete, one operation per clip', async () => {
    const ui = await open(browser);
    await ui.start({ handle: 'tester' });
    await ui.click('.nav[data-page="mine"]');
    await ui.deliver(catalogEvent('mine', 'lol', [clip(ids[0], { public: false }), clip(ids[1], { public: true })]));
    assert.equal(await ui.eval(() => document.querySelectorAll('#catList .lock').length), 1);
    const buttons = (n) => ui.eval((i) => [...document.querySelectorAll('#catList .card')[i].querySelectorAll('.cact button')]
      .map((b) => [b.textContent, b.disabled]), n);
    assert.deepEqual(await buttons(0), [['공개하기', false], ['삭제', false]]);
    assert.deepEqual(await buttons(1), [['비공개로', false], ['삭제', false]]);
    await ui.take();
    await ui.page.locator('#catList .card').nth(0).locator('.cact button').first().click();
    assert.deepEqual(await buttons(0), [['공개하기', true], ['삭제', true]]);
    await ui.eval(() => document.querySelector('#catList .card .cact button').click());
    assert.deepEqual(await ui.take(), ['clip-social:publish|' + ids[0]]);
    const NOTES = [[429, '오늘 공개할 수 있는 클립 한도에 도달했어요.'], [403, '이 클립은 공개할 수 없어요.'], [0, '변경을 저장하지 못했어요. 다시 시도해 주세요.']];
    for (const [status, note] of NOTES) {
      await ui.deliver(social(ids[0], 'publish', status, null));
      assert.equal(await ui.eval(() => document.querySelector('#catList .card .cnote').textContent), note);
      assert.deepEqual(await buttons(0), [['공개하기', false], ['삭제', false]]);
      await ui.page.locator('#catList .card').nth(0).locator('.cact button').first().click();
      await ui.take();
    }
    await ui.deliver(social(ids[0], 'publish', 200, { likes: 1 }));
    assert.deepEqual(await ui.take(), ['catalog:mine|lol'], 'reloaded');
    await ui.deliver(catalogEvent('mine', 'lol', [clip(ids[1])]));
    await ui.page.locator('#catList .card .cact button.ghost').click();
    assert.equal(await ui.text('#delDialog h2'), '클립을 삭제할까요?');
    await ui.click('#delCancel');
    assert.deepEqual(await ui.take(), []);
    await ui.page.locator('#catList .card .cact button.ghost').click();
    await ui.click('#delOk');
    assert.deepEqual(await ui.take(), ['clip-social:delete|' + ids[1]]);
    await ui.deliver(social(ids[1], 'delete', 204, null));
    assert.deepEqual(await ui.take(), ['catalog:mine|lol']);
    await ui.close();
  });
});

describe('shorts feed', () => {
  async function feed(handle) {
    const ui = await open(browser, { viewport: { width: 1280, height: 760 } });
    await ui.start({ handle });
    await ui.click('.nav[data-page="shorts"]');
    await ui.deliver(catalogEvent('home', 'lol', [clip(ids[0], { thumb: true }), clip(ids[1]), clip(ids[2])]));
    await ui.page.waitForFunction(() => document.querySelector('.short video').getAttribute('src'));
    await ui.take();
    return ui;
  }
  const sources = (ui) => ui.eval(() => [...document.querySelectorAll('.short video')].map((v) => v.getAttribute('src')));

  it('plays only the clip in view, nothing in a hidden window', async () => {
    const ui = await feed(undefined);
    assert.deepEqual(await sources(ui), [SERVICE + '/api/client/video/' + ids[0] + '.mp4', null, null]);
    assert.equal(await ui.eval(() => document.querySelector('.short video').poster), SERVICE + '/api/client/thumb/' + ids[0] + '.jpg');
    await ui.eval(() => document.querySelectorAll('.short')[2].scrollIntoView());
    await ui.page.waitForFunction(() => document.querySelectorAll('.short video')[2].getAttribute('src'));
    assert.deepEqual(await sources(ui), [null, null, SERVICE + '/api/client/video/' + ids[2] + '.mp4']);
    await ui.eval(() => { Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
      document.dispatchEvent(new Event('visibilitychange')); });
    assert.deepEqual(await sources(ui), [null, null, null]);
    await ui.close();
  });

  it('signed out, a reaction opens the login cover and no view is counted', async () => {
    const ui = await feed(undefined);
    await ui.eval(() => document.querySelector('.short video').dispatchEvent(new Event('playing')));
    await ui.page.locator('.short').first().locator('.react.funny').click();
    assert.equal(await ui.hidden('#loginCover'), false);
    assert.deepEqual(await ui.take(), []);
    await ui.close();
  });

  it('signed in: the view brings the reaction state; reactions wait for their answer', async () => {
    const ui = await feed('tester');
    const state = () => ui.eval(() => [...document.querySelector('.short').querySelectorAll('.react')].map((b) =>
      [b.querySelector('.n').textContent, b.disabled, b.classList.contains('on')]));
    assert.deepEqual(await state(), [['3', true, false], ['0', true, false]]);
    const playing = () => ui.eval(() => document.querySelector('.short video').dispatchEvent(new Event('playing')));
    await playing();
    await playing();
    assert.deepEqual(await ui.take(), ['clip-social:view|' + ids[0]]);
    await ui.deliver(social(ids[0], 'view', 0, null));
    assert.equal(await ui.page.locator('.short').first().locator('.notice').innerText(), '반응 정보를 불러오지 못했어요.');
    await playing();
    assert.deepEqual(await ui.take(), ['clip-social:view|' + ids[0]], 'sent again');
    await ui.deliver(social(ids[0], 'view', 200, { likes: 9, views: 41, funny: 2, mine: ['funny'] }));
    assert.deepEqual(await state(), [['9', false, false], ['2', false, true]]);
    await ui.page.locator('.short').first().locator('.react.funny').click();
    assert.deepEqual(await ui.take(), ['clip-social:unfunny|' + ids[0]]);
    assert.deepEqual(await state(), [['9', true, false], ['2', true, true]], 'pending');
    await ui.deliver(social(ids[0], 'unfunny', 500, null));
    assert.equal(await ui.page.locator('.short').first().locator('.notice').innerText(), '반응을 저장하지 못했어요. 다시 눌러 주세요.');
    assert.deepEqual(await state(), [['9', false, false], ['2', false, true]]);
    await ui.page.locator('.short').first().locator('.react.funny').click();
    await ui.deliver(social(ids[0], 'unfunny', 200, { likes: 9, views: 41, funny: 1, mine: [] }));
    assert.deepEqual(await state(), [['9', false, false], ['1', false, false]]);
    await ui.close();
  });
});

describe('like by holding', () => {
  async function ready(liked) {
    const ui = await open(browser, { clock: true });
    await ui.start({ handle: 'tester' });
    await ui.click('.nav[data-page="shorts"]');
    await ui.deliver(catalogEvent('home', 'lol', [clip(ids[0])]), social(ids[0], 'view', 200, { likes: 3, views: 41, funny: 0, mine: liked ? ['like'] : [] }));
    await ui.take();
    const box = await ui.page.locator('.short .react.like').boundingBox();
    ui.at = [box.x + box.width / 2, box.y + box.height / 2];
    await ui.page.mouse.move(...ui.at);
    return ui;
  }
  it('a full hold sends "like" even when liked, with the growing word and the burst', async () => {
    const ui = await ready(true);
    await ui.page.mouse.down();
    await ui.page.clock.runFor(700);
    const word = await ui.text('#fxWord');
    assert.match(word, /^QUIRO{3,14}$/);
    assert.ok(word.length > 'QUIROOO'.length && word.length < 'QUIR'.length + 14, word);
    await ui.page.clock.runFor(720);
    assert.deepEqual(await ui.take(), ['clip-social:like|' + ids[0]]);
    assert.equal(await ui.hidden('#fxBurst'), false);
    assert.equal(await ui.hidden('#fxWord'), true);
    await ui.page.mouse.up();
    assert.deepEqual(await ui.take(), [], 'the release after a full hold sends nothing more');
    await ui.page.clock.runFor(1100);
    assert.equal(await ui.hidden('#fxBurst'), true);
    assert.equal(await ui.eval(async () => { const fx = await import('./quiro.js'); return [fx.word(3), fx.word(20), fx.meter(0), fx.meter(1400)].join(); }),
      'QUIROOO,QUIROOOOOOOOOOOOOO,3,14');
    await ui.close();
  });

  it('an early release toggles; leaving the button cancels; the keyboard toggles at once', async () => {
    const cases = [
      { liked: true, act: 'release', sent: ['clip-social:unlike|' + ids[0]] },
      { liked: false, act: 'release', sent: ['clip-social:like|' + ids[0]] },
      { liked: false, act: 'leave', sent: [] },
      { liked: true, act: 'key', sent: ['clip-social:unlike|' + ids[0]] },
    ];
    for (const c of cases) {
      const ui = await ready(c.liked);
      if (c.act === 'key') {
        await ui.page.locator('.short .react.like').focus();
        await ui.page.keyboard.press('Enter');
      } else {
        await ui.page.mouse.down();
        await ui.page.clock.runFor(500);
        if (c.act === 'leave') await ui.page.mouse.move(5, 300);
        await ui.page.mouse.up();
        await ui.page.clock.runFor(2000);
      }
      assert.deepEqual(await ui.take(), c.sent, JSON.stringify(c));
      await ui.close();
    }
  });
});

describe('playback dialog', () => {
  it('plays the clip from the service, steps through the visible cards, counts one view', async () => {
    const ui = await open(browser);
    await ui.start({ handle: 'tester' });
    await ui.deliver(catalogEvent('rank', 'lol', [clip(ids[0]), clip(ids[1], { game: 'eternal_return', match_id: 4417, public: false, category: 'funny' }),
      clip(ids[2])]));
    await ui.page.locator('#catList .card .thumb').nth(1).click();
    assert.equal(await ui.eval(() => document.getElementById('playVideo').getAttribute('src')), SERVICE + '/api/client/video/' + ids[1] + '.mp4');
    assert.equal(await ui.text('#playPos'), '2 / 3');
    assert.equal(await ui.text('#playMeta'), '0:32 · 경기 #4417 · 조회 40 · 비공개');
    assert.equal(await ui.eval(() => document.getElementById('playLike').disabled), true, 'until the view tells');
    await ui.take();
    await ui.eval(() => { const v = document.getElementById('playVideo'); v.dispatchEvent(new Event('playing')); v.dispatchEvent(new Event('playing')); });
    assert.deepEqual(await ui.take(), ['clip-social:view|' + ids[1]]);
    await ui.deliver(social(ids[1], 'view', 200, { likes: 5, views: 41, funny: 0, mine: ['like'] }));
    assert.equal(await ui.eval(() => document.getElementById('playLike').disabled), false);
    assert.equal(await ui.text('#playLike .n'), '5');
    await ui.page.locator('#playLike').focus();
    await ui.page.keyboard.press('Enter');
    assert.deepEqual(await ui.take(), ['clip-social:unlike|' + ids[1]]);
    await ui.deliver(social(ids[1], 'unlike', 0, null));
    assert.equal(await ui.text('#playNote'), '좋아요를 저장하지 못했어요. 다시 눌러 주세요.');
    await ui.page.keyboard.press('ArrowRight');
    assert.equal(await ui.text('#playPos'), '3 / 3');
    await ui.page.keyboard.press('ArrowLeft');
    await ui.page.keyboard.press('ArrowLeft');
    assert.equal(await ui.text('#playPos'), '1 / 3');
    await ui.eval(() => document.getElementById('playVideo').dispatchEvent(new Event('error')));
    assert.equal(await ui.text('#playNote'), '영상을 재생하지 못했어요. 다시 선택해 주세요.');
    await ui.click('#playClose');
    assert.equal(await ui.hidden('#playDialog'), true);
    assert.equal(await ui.eval(() => document.getElementById('playVideo').getAttribute('src')), null);
    await ui.close();
  });
});
