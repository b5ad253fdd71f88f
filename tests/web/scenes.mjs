// The screens and dialogs, each reached with real host events; the screenshots
// and the layout test both walk them.
import { clip, catalogEvent, rec, SERVICE } from './harness.mjs';
import { RECORDING, OLDER, snapshot, history, leagueEntry, clipsDone } from './fixtures.mjs';

export const SCENES = [];
function scene(name, { size = [1280, 760], setup }) { SCENES.push({ name, size, setup }); }

export const ids = ['Ab3dEf6hIj0A', 'Bc4eFg7iJk1B', 'Cd5fGh8jKl2C', 'De6gHi9kLm3D', 'Ef7hIj0lMn4E', 'Fg8iJk1mNo5F', 'Gh9jKl2nOp6G', 'Hi0kLm3oPq7H'];
const handles = ['faker_fan', 'midking', 'jgdiff', null, 'supportmain', 'toplaner', 'adc_god', 'wardbot'];
const badges = ['PENTA', 'QUADRA', null, 'TRIPLE', null, 'DOUBLE', 'ACE', null];
const ranked = ids.map((id, i) => clip(id, { thumb: true, handle: handles[i], badge: badges[i] || undefined,
  category: i % 3 === 2 ? 'funny' : 'potg', likes: 1240 - i * 97, views: 18200 - i * 1300, duration_ms: 18000 + i * 3100 }));

const signIn = (ui, handle = 'tester') => ui.start({ handle });
const signOut = (ui) => ui.start();
const home = async (ui) => {
  await ui.deliver(catalogEvent('rank', 'lol', ranked.slice(0, 8), { data: { clips: ranked, more: true } }));
};

scene('update-check', { setup: (ui) => ui.deliver({ type: 'update', phase: 'check', pct: 0, ver: '', cur: '0.2.3' }) });
scene('update-download', { setup: (ui) => ui.deliver({ type: 'update', phase: 'download', pct: 42, ver: '0.2.4', cur: '0.2.3' }) });
scene('login-cover', { setup: async (ui) => { await signOut(ui); await ui.click('#account'); } });
scene('login-wait', { setup: async (ui) => { await signOut(ui); await ui.click('#account'); await ui.click('#loginBtn');
  await ui.deliver({ type: 'auth', state: 'wait', handle: null, err: '' }); } });
scene('home-signed-out', { setup: async (ui) => { await signOut(ui); await home(ui);
  await ui.deliver({ type: 'ai', state: 'missing' }); } });
scene('home-signed-in', { setup: async (ui) => {
  await signIn(ui); await home(ui);
  await ui.deliver({ type: 'ai', state: 'progress', done: 1610612736, total: 3650722201 },
    history(1, [leagueEntry(RECORDING, 'Win', ['death_1_06m41s.mp4', 'death_2_13m05s.mp4']), leagueEntry(OLDER, 'Lose')]),
    { type: 'stats', data: { public_clips: 12, likes: 3481, views: 120544 } });
} });
scene('home-league-recording', { setup: async (ui) => {
  await signIn(ui); await home(ui);
  await ui.deliver(rec('lol', 'rec'), snapshot, history(1, [leagueEntry(OLDER, 'Lose', ['death_1_02m10s.mp4'])]),
    { type: 'stats', data: { public_clips: 12, likes: 3481, views: 120544 } },
    { type: 'clips', game: OLDER, mode: 'kill', state: 'run' });
} });
scene('home-valorant-manual', { setup: async (ui) => {
  await signIn(ui); await ui.click('.gtab[data-game="valorant"]');
  await ui.deliver(catalogEvent('rank', 'valorant', ranked.slice(2, 6)), rec('valorant', 'rec'),
    history(2, [{ name: OLDER, data: null, deaths: [] }], 'valorant'), { type: 'stats', data: { public_clips: 3, likes: 41, views: 980 } });
} });
scene('home-eternal-return-empty', { setup: async (ui) => {
  await signIn(ui); await ui.click('.gtab[data-game="eternal_return"]');
  await ui.deliver(catalogEvent('rank', 'eternal_return', []), rec('eternal_return', 'window_unavailable'));
} });
scene('home-1024x640', { size: [1024, 640], setup: async (ui) => {
  await signIn(ui); await home(ui);
  await ui.deliver(history(1, [leagueEntry(RECORDING, 'Win', ['death_1_06m41s.mp4'])]),
    { type: 'stats', data: { public_clips: 12, likes: 3481, views: 120544 } });
} });
scene('my-clips', { setup: async (ui) => {
  await signIn(ui); await ui.click('.nav[data-page="mine"]');
  await ui.deliver(catalogEvent('mine', 'lol', ranked.slice(0, 6).map((c, i) => Object.assign({}, c, { handle: 'tester', public: i % 2 === 0 }))));
  await ui.page.locator('.card').nth(1).locator('.cact .btn').first().click();
  await ui.deliver({ type: 'clip-social', id: ranked[1].id, action: 'publish', status: 429, data: null });
} });
scene('shorts', { setup: async (ui) => {
  await signIn(ui); await ui.click('.nav[data-page="shorts"]');
  await ui.deliver(catalogEvent('home', 'lol', ranked.slice(0, 4)));
  await ui.page.waitForTimeout(500);
  await ui.deliver({ type: 'clip-social', id: ranked[0].id, action: 'view', status: 200,
    data: { likes: 1241, views: 18201, funny: 12, mine: ['like'] } });
} });
scene('shorts-1024x640', { size: [1024, 640], setup: async (ui) => {
  await signOut(ui); await ui.click('.nav[data-page="shorts"]');
  await ui.deliver(catalogEvent('home', 'lol', ranked.slice(3, 6)));
} });
scene('settings-signed-in', { setup: async (ui) => {
  await signIn(ui); await ui.deliver({ type: 'startup', enabled: true, ok: true }, { type: 'hotkey', ok: true });
  await ui.click('.nav[data-page="set"]');
} });
scene('settings-signed-out', { size: [1024, 640], setup: async (ui) => {
  await signOut(ui); await ui.deliver({ type: 'startup', enabled: false, ok: false }, { type: 'hotkey', ok: false });
  await ui.click('.nav[data-page="set"]');
} });
scene('review', { setup: async (ui) => {
  await signIn(ui); await home(ui);
  await ui.deliver(rec('lol', 'rec'), rec('lol', 'saving'), rec('lol', 'recorded', RECORDING),
    { type: 'clips', game: RECORDING, mode: 'kill', state: 'run' }, clipsDone());
} });
scene('review-1024x640', { size: [1024, 640], setup: async (ui) => {
  await signIn(ui); await home(ui);
  await ui.deliver(rec('lol', 'recorded', RECORDING), clipsDone());
  await ui.click('#revPrivate');
  await ui.deliver({ type: 'upload', game: RECORDING, mode: 'kill', file: 'quiro_1_15m01s.mp4', state: 'fail', id: '', err: 'net', origin: SERVICE });
} });
scene('review-done-corner-notice', { setup: async (ui) => {
  await signIn(ui); await home(ui);
  await ui.deliver(rec('lol', 'recorded', RECORDING), clipsDone(RECORDING, 'kill', [clipsDone().report.shorts[0]]));
  await ui.click('#revPublic');
  await ui.deliver({ type: 'upload', game: RECORDING, mode: 'kill', file: 'quiro_1_15m01s.mp4', state: 'ok', id: ids[0], err: 'publish_limit', origin: SERVICE });
} });
scene('ai-notice', { setup: async (ui) => { await signIn(ui); await home(ui); await ui.click('#modeBox [data-mode="model"]'); } });
scene('playback', { setup: async (ui) => { await signIn(ui); await home(ui); await ui.page.locator('.card .thumb').nth(2).click();
  await ui.page.waitForTimeout(400);
  await ui.deliver({ type: 'clip-social', id: ranked[2].id, action: 'view', status: 200, data: { likes: 1047, views: 15601, funny: 2, mine: [] } }); } });
scene('delete-confirm', { setup: async (ui) => {
  await signIn(ui); await ui.click('.nav[data-page="mine"]');
  await ui.deliver(catalogEvent('mine', 'lol', ranked.slice(0, 4)));
  await ui.page.locator('.card').first().locator('.cact .btn.ghost').click();
} });
scene('death-clips', { setup: async (ui) => {
  await signIn(ui); await home(ui);
  await ui.deliver(history(1, [leagueEntry(RECORDING, 'Win', ['death_1_06m41s.mp4', 'death_2_13m05s.mp4', 'death_3_21m40s.mp4'])]));
  await ui.click('.deathbtn');
} });
scene('deathcam', { signedIn: false, setup: async (ui) => {
  await signOut(ui); await home(ui);
  await ui.deliver({ type: 'deathcam', state: 'show', url: 'quiro-media://media/' + RECORDING + '/deathcam/live_1.mp4' });
} });
scene('like-burst', { setup: async (ui) => {
  await signIn(ui); await ui.click('.nav[data-page="shorts"]');
  await ui.deliver(catalogEvent('home', 'lol', ranked.slice(0, 2)));
  await ui.deliver({ type: 'clip-social', id: ranked[0].id, action: 'view', status: 200, data: { likes: 1240, views: 18201, funny: 12, mine: [] } });
  const like = ui.page.locator('.short').first().locator('.react.like');
  const box = await like.boundingBox();
  await ui.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await ui.page.mouse.down();
  await ui.page.waitForTimeout(1500);
  await ui.page.mouse.up();
} });
scene('settings-account-signed-in', { setup: async (ui) => {
  await signIn(ui); await ui.deliver({ type: 'startup', enabled: true, ok: true }, { type: 'hotkey', ok: true });
  await ui.click('.nav[data-page="set"]');
  await ui.eval(() => { const s = document.getElementById('screen-set'); s.scrollTop = s.scrollHeight; });
} });
scene('settings-hotkey-choosing', { setup: async (ui) => {
  await signIn(ui); await ui.deliver({ type: 'startup', enabled: false, ok: true }, { type: 'hotkey', ok: true });
  await ui.click('.nav[data-page="set"]');
  await ui.click('#hotkeyBtn');
  await ui.page.keyboard.press('F9');
  await ui.deliver({ type: 'hotkey', ok: false });
  await ui.click('#hotkeyBtn');
} });
scene('moment-saved', { setup: async (ui) => {
  await signIn(ui);
  await ui.deliver({ type: 'hotkey', ok: true });
  await ui.click('.nav[data-page="set"]');
  await ui.click('#momentKeyBtn');
  await ui.page.keyboard.press('F9');
  await ui.deliver({ type: 'momentkey', ok: true });
  await ui.click('.nav[data-page="home"]');
  await home(ui);
  await ui.deliver(rec('lol', 'rec'), snapshot,
    { type: 'moment', state: 'saved', game: 'lol', name: RECORDING, file: 'moment_1_20m04s.mp4', seconds: 30 });
} });
scene('settings-moment-key', { setup: async (ui) => {
  await signIn(ui); await ui.deliver({ type: 'startup', enabled: false, ok: true }, { type: 'hotkey', ok: true });
  await ui.click('.nav[data-page="set"]');
  await ui.click('#momentKeyBtn');
  await ui.page.keyboard.press('F9');
  await ui.deliver({ type: 'momentkey', ok: true });
  await ui.eval(() => document.getElementById('momentKeyBtn').closest('.row').scrollIntoView({ block: 'center' }));
} });
scene('review-moment', { setup: async (ui) => {
  await signIn(ui); await home(ui);
  await ui.deliver(rec('lol', 'rec'), { type: 'moment', state: 'saved', game: 'lol', name: RECORDING, file: 'moment_1_20m04s.mp4', seconds: 30 },
    rec('lol', 'saving'), rec('lol', 'recorded', RECORDING), clipsDone(RECORDING, 'kill', [clipsDone().report.shorts[0]]));
  await ui.click('#revSkip');
} });
scene('playback-signed-out', { size: [1024, 640], setup: async (ui) => {
  await signOut(ui); await home(ui); await ui.page.locator('.card .thumb').nth(0).click();
} });
