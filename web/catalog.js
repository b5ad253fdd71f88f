// The cloud catalog: ranking with its banner, my clips, the shorts feed, the
// playback dialog and reactions.
import {
  $, CLIP_ID, GAME_NAMES, el, onHostEvent, onListClick, post, session, show, validOrigin,
} from './frame.js';
import * as fx from './quiro.js';

// Sets up the catalog; returns what it does when a page is shown.
export function start() {
  const VIEWS = { home: 'rank', mine: 'mine', shorts: 'home' };
  const EMPTY_ART = { lol: 'art/lol-anima-squad.jpg', eternal_return: 'art/eternal-return-empty.jpg', valorant: 'art/valorant-empty.jpg' };

  let view = '', origin = '', filter = 'all';
  let received = 0;            // ranked clips received so far: the next page's offset
  let waitingMore = false;
  let listClips = [];          // clips of the ranking or of my clips, in order
  const feed = new Map();      // clip id -> feed item
  const pendingOps = new Map(); // clip id -> own-clip action under way
  let playing = null;          // { clip, counted, liking }

  const catalog = $('#catalog'), list = $('#catList'), status = $('#catStatus'), more = $('#catMore');
  const feedBox = $('#feed');
  const videoUrl = (id) => origin + '/api/client/video/' + id + '.mp4';
  const thumbUrl = (id) => origin + '/api/client/thumb/' + id + '.jpg';
  const lengthText = (ms) => {
    const s = Number.isFinite(ms) && ms > 0 ? Math.round(ms / 1000) : 0;
    return Math.floor(s / 60) + ':' + String(s % 60).padStart(2, '0');
  };
  const num = (n) => (Number.isSafeInteger(n) ? n : 0);
  const labelOf = (clip) => (typeof clip.badge === 'string' && clip.badge ? clip.badge
    : clip.category === 'potg' ? 'POTG' : clip.category === 'funny' ? '재미' : '클립');
  const authorOf = (clip) => (typeof clip.handle === 'string' && clip.handle ? '@' + clip.handle : '작성자 미표시');
  const setStatus = (text) => { status.textContent = text; status.hidden = !text; };

  // The thumbnail, or the clip's label where there is none or it fails to load.
  function thumbImage(clip) {
    const placeholder = el('span', 'nothumb', labelOf(clip));
    if (!clip.thumb || !origin) return placeholder;
    const img = el('img');
    img.loading = 'lazy';
    img.alt = '';
    img.addEventListener('error', () => img.replaceWith(placeholder));
    img.src = thumbUrl(clip.id);
    return img;
  }

  // ---- Views.
  function clearList() {
    list.textContent = '';
    listClips = [];
    received = 0;
    waitingMore = false;
    more.hidden = true;
    $('#catEmpty').hidden = true;
    $('#catEmpty').textContent = '';
    unloadFeed();
    feedBox.textContent = '';
    feed.clear();
  }
  function request() {
    clearList();
    if (!view) return;
    $('#filters').hidden = view !== 'rank';
    if (view === 'rank') document.querySelectorAll('#filters button').forEach((b) => { b.disabled = true; });
    setStatus('클립을 불러오는 중…');
    post('catalog:' + view + '|' + session.game);
  }
  const showView = (page) => {
    view = VIEWS[page] || '';
    closePlayback();
    closeDelete();
    catalog.hidden = !view;
    catalog.dataset.view = view;
    const rank = view === 'rank';
    $('#banner').hidden = true;
    setFilter('all');
    list.hidden = view === 'home';
    feedBox.hidden = view !== 'home';
    setStatus('');
    request();
  };

  function setFilter(value) {
    filter = value;
    document.querySelectorAll('#filters button').forEach((b) => b.classList.toggle('on', b.dataset.filter === value));
    applyFilter();
  }
  document.querySelectorAll('#filters button').forEach((b) => b.addEventListener('click', () => setFilter(b.dataset.filter)));
  function applyFilter() {
    if (view !== 'rank') return;
    let visible = 0;
    for (const card of list.children) {
      const hide = filter !== 'all' && card.dataset.category !== filter;
      card.hidden = hide;
      if (!hide) visible += 1;
    }
    const none = $('#filterNone');
    none.hidden = !(listClips.length && visible === 0);
  }

  function emptyPanel() {
    const box = $('#catEmpty');
    box.textContent = '';
    const art = el('img', 'emptyart');
    art.alt = '';
    art.src = EMPTY_ART[session.game];
    art.addEventListener('error', () => art.remove());
    const text = el('div', 'emptytext');
    text.append(el('span', 'kicker', GAME_NAMES[session.game]));
    const h = el('h2');
    h.append(el('span', '', '첫 영상을 올려서'), el('br'), el('span', 'hl', '주인공이 되어보세요'));
    text.append(h);
    if (session.game === 'lol') {
      text.append(el('p', '', '자동 녹화를 켜고 게임을 플레이하면 하이라이트를 만들 수 있어요.'));
      const b = el('button', 'btn red', '녹화 설정 보기');
      b.addEventListener('click', () => {
        show('set');
        const row = $('#rowRecording');
        row.scrollIntoView({ block: 'center' });
        row.classList.remove('flash');
        void row.offsetWidth;
        row.classList.add('flash');
        $('#setRecording').focus();
      });
      text.append(b);
    } else {
      text.append(el('p', '', '게임 창을 열고 녹화하세요. 녹화가 끝나면 AI가 하이라이트를 골라줘요.'));
      const b = el('button', 'btn red', '녹화 안내');
      b.addEventListener('click', () => {
        show('home');
        session.emit('manual-record');
      });
      text.append(b);
    }
    box.append(art, text);
    box.hidden = false;
    $('#filters').hidden = true;
  }

  function card(clip, rank) {
    const node = el('article', 'card');
    node.dataset.id = clip.id;
    node.dataset.category = clip.category === 'funny' ? 'funny' : clip.category === 'potg' ? 'potg' : '';
    node.tabIndex = 0;
    const thumb = el('div', 'thumb');
    thumb.append(thumbImage(clip));
    if (rank) thumb.append(el('span', 'rank' + (rank <= 3 ? ' top' : ''), rank));
    thumb.append(el('span', 'len', lengthText(clip.duration_ms)));
    thumb.append(el('span', 'label ' + (clip.category === 'funny' ? 'funny' : 'potg'), labelOf(clip)));
    if (view === 'mine' && clip.public === false) {
      const lock = el('img', 'lock');
      lock.src = 'art/private-lock.png';
      lock.alt = '비공개';
      thumb.append(lock);
    }
    const info = el('div', 'cinfo');
    info.append(el('b', 'author', authorOf(clip)));
    const stats = el('span', 'cstats');
    stats.append(el('span', 'views', '조회 ' + num(clip.views)), el('span', 'likes', '좋아요 ' + num(clip.likes)));
    info.append(stats);
    node.append(thumb, info);
    if (view === 'mine') {
      const actions = el('div', 'cact');
      const vis = el('button', 'btn small vis', clip.public === false ? '공개하기' : '비공개로');
      const del = el('button', 'btn small ghost del', '삭제');
      actions.append(vis, del);
      node.append(actions, el('p', 'cnote'));
      if (pendingOps.has(clip.id)) actions.querySelectorAll('button').forEach((b) => { b.disabled = true; });
    }
    return node;
  }

  function fillBanner(clip) {
    const banner = $('#banner');
    const img = $('#bannerImg');
    img.hidden = true;
    img.removeAttribute('src');
    if (clip.thumb && origin) { img.hidden = false; img.src = thumbUrl(clip.id); }
    $('#bannerTitle').textContent = labelOf(clip) + ' · ' + lengthText(clip.duration_ms);
    $('#bannerAuthor').textContent = authorOf(clip);
    $('#bannerMeta').textContent = 'QUIRO ' + num(clip.likes) + ' · 조회 ' + num(clip.views);
    banner.onclick = () => openPlayback(clip);
    banner.hidden = false;
  }
  $('#bannerImg').addEventListener('error', () => { $('#bannerImg').hidden = true; });

  function onCatalog(e) {
    if (!view || e.view !== view || e.game !== session.game) return;
    const offset = Number.isSafeInteger(e.offset) ? e.offset : 0;
    const further = view === 'rank' && offset > 0;
    if (further && (offset !== received || !waitingMore)) return;
    if (validOrigin(e.origin)) origin = e.origin;
    const clips = e.data && Array.isArray(e.data.clips) ? e.data.clips : null;
    waitingMore = false;
    more.disabled = false;
    more.textContent = '더보기';
    if (!clips) {
      setStatus(further ? '더 불러오지 못했어요. 다시 눌러 주세요.' : '클립을 불러오지 못했어요. 메뉴를 다시 눌러 주세요.');
      return;
    }
    setStatus('');
    if (!further) clearList();
    const valid = clips.filter((c) => c && typeof c === 'object' && typeof c.id === 'string' && CLIP_ID.test(c.id));
    if (!further && !valid.length) { emptyPanel(); return; }
    if (view === 'home') { valid.forEach(addFeedItem); watchFeed(); return; }
    received += clips.length;
    for (const clip of valid) {
      listClips.push(clip);
      list.append(card(clip, view === 'rank' ? listClips.length : 0));
    }
    if (view === 'rank') {
      if (!further) {
        fillBanner(valid[0]);
        document.querySelectorAll('#filters button').forEach((b) => { b.disabled = false; });
      }
      more.hidden = e.data.more !== true;
      applyFilter();
    }
  }
  more.addEventListener('click', () => {
    if (waitingMore || view !== 'rank') return;
    waitingMore = true;
    more.disabled = true;
    more.textContent = '불러오는 중…';
    setStatus('');
    post('catalog:rank|' + session.game + '|' + received);
  });

  // ---- My clips: publish, make private, delete.
  function cardOf(id) { return [...list.children].find((c) => c.dataset.id === id) || null; }
  function ownAction(clip, action) {
    if (pendingOps.has(clip.id)) return;
    pendingOps.set(clip.id, action);
    const node = cardOf(clip.id);
    if (node) {
      node.querySelectorAll('.cact button').forEach((b) => { b.disabled = true; });
      node.querySelector('.cnote').textContent = '';
    }
    post('clip-social:' + action + '|' + clip.id);
  }
  let deleting = null;
  function askDelete(clip) {
    if (pendingOps.has(clip.id)) return;
    deleting = clip;
    $('#delDialog').hidden = false;
    $('#delCancel').focus();
  }
  function closeDelete() { deleting = null; $('#delDialog').hidden = true; }
  $('#delCancel').addEventListener('click', closeDelete);
  $('#delOk').addEventListener('click', () => { const c = deleting; closeDelete(); if (c) ownAction(c, 'delete'); });
  $('#delDialog').addEventListener('keydown', (e) => { if (e.key === 'Escape') closeDelete(); });
  function onOwnAnswer(e) {
    pendingOps.delete(e.id);
    if (e.status === 200 || e.status === 204) { if (view === 'mine') request(); return; }
    const node = cardOf(e.id);
    if (!node) return;
    node.querySelectorAll('.cact button').forEach((b) => { b.disabled = false; });
    node.querySelector('.cnote').textContent = e.status === 429 ? '오늘 공개할 수 있는 클립 한도에 도달했어요.'
      : e.status === 403 ? '이 클립은 공개할 수 없어요.' : '변경을 저장하지 못했어요. 다시 시도해 주세요.';
  }

  // ---- Reactions shared by the feed and the playback dialog.
  function applyData(clip, data) {
    if (Number.isSafeInteger(data.likes)) clip.likes = data.likes;
    if (Number.isSafeInteger(data.views)) clip.views = data.views;
    if (Number.isSafeInteger(data.funny)) clip.funny = data.funny;
    const mine = Array.isArray(data.mine) ? data.mine : [];
    clip.liked = mine.includes('like');
    clip.funnyOn = mine.includes('funny');
  }
  function react(clip, action) {
    post('clip-social:' + action + '|' + clip.id);
  }

  // ---- Shorts feed.
  function addFeedItem(clip) {
    if (feed.has(clip.id)) return;
    const node = el('article', 'short');
    node.dataset.id = clip.id;
    const v = el('video');
    v.muted = true;
    v.loop = true;
    v.playsInline = true;
    v.preload = 'none';
    if (clip.thumb && origin) v.poster = thumbUrl(clip.id);
    const meta = el('div', 'shortmeta');
    const line = el('span', 'meta');
    const notice = el('p', 'notice');
    meta.append(el('b', 'author', authorOf(clip)), line, notice);
    const reacts = el('div', 'reacts');
    const like = el('button', 'react like');
    like.append(iconImg('ic/like.svg'), el('span', 'rname', 'QUIRO'), el('b', 'n'));
    like.setAttribute('aria-label', 'QUIRO');
    const funny = el('button', 'react funny');
    funny.append(iconImg('ic/funny.svg'), el('span', 'rname', '웃김'), el('b', 'n'));
    funny.setAttribute('aria-label', '웃김');
    reacts.append(like, funny);
    const frame = el('div', 'shortframe');
    frame.append(v, meta);
    node.append(frame, reacts);
    const item = { clip, node, video: v, meta: line, like, funny, notice, url: videoUrl(clip.id), viewed: false, pending: false, ratio: 0 };
    feed.set(clip.id, item);
    v.addEventListener('playing', () => {
      if (item.viewed || !session.signedIn) return;
      item.viewed = true;
      react(clip, 'view');
    });
    v.addEventListener('click', () => { if (v.paused) v.play().catch(() => {}); else v.pause(); });
    fx.charge(like, {
      ready: () => session.signedIn && typeof clip.liked === 'boolean' && !item.pending,
      liked: () => clip.liked === true,
      login: () => show('login'),
      send: (action) => { item.pending = true; item.notice.textContent = ''; renderFeedItem(item); react(clip, action); },
    });
    funny.addEventListener('click', () => {
      if (!session.signedIn) { show('login'); return; }
      if (typeof clip.funnyOn !== 'boolean' || item.pending) return;
      item.pending = true;
      item.notice.textContent = '';
      renderFeedItem(item);
      react(clip, clip.funnyOn ? 'unfunny' : 'funny');
    });
    renderFeedItem(item);
    feedBox.append(node);
  }
  function iconImg(src) { const i = el('img', 'ricon'); i.src = src; i.alt = ''; return i; }
  function renderFeedItem(item) {
    const c = item.clip;
    item.meta.textContent = labelOf(c) + ' · ' + lengthText(c.duration_ms) + ' · 조회 ' + num(c.views);
    item.like.querySelector('.n').textContent = String(num(c.likes));
    item.funny.querySelector('.n').textContent = String(num(c.funny));
    item.like.classList.toggle('on', c.liked === true);
    item.funny.classList.toggle('on', c.funnyOn === true);
    item.like.disabled = session.signedIn && (item.pending || typeof c.liked !== 'boolean');
    item.funny.disabled = session.signedIn && (item.pending || typeof c.funnyOn !== 'boolean');
  }
  let observer = null;
  function watchFeed() {
    if (observer) observer.disconnect();
    observer = new IntersectionObserver((entries) => {
      for (const entry of entries) {
        const item = feed.get(entry.target.dataset.id);
        if (item) item.ratio = entry.intersectionRatio;
      }
      playVisible();
    }, { root: feedBox, threshold: [0, 0.25, 0.6, 0.8, 1] });
    feed.forEach((item) => observer.observe(item.node));
  }
  function unload(item) {
    item.video.pause();
    if (item.video.getAttribute('src')) { item.video.removeAttribute('src'); item.video.load(); }
    item.node.classList.remove('playing');
  }
  function unloadFeed() { feed.forEach(unload); }
  function playVisible() {
    let best = null;
    if (view === 'home' && document.visibilityState === 'visible') {
      feed.forEach((item) => { if (item.ratio >= 0.6 && (!best || item.ratio > best.ratio)) best = item; });
    }
    feed.forEach((item) => { if (item !== best) unload(item); });
    if (!best) return;
    best.node.classList.add('playing');
    if (best.video.getAttribute('src') !== best.url) best.video.src = best.url;
    if (best.video.paused) best.video.play().catch(() => {});
  }
  document.addEventListener('visibilitychange', () => {
    playVisible();
    if (document.visibilityState !== 'visible' && playing) $('#playVideo').pause();
  });

  // ---- Playback dialog.
  const dialog = $('#playDialog'), pv = $('#playVideo'), playLike = $('#playLike');
  function visibleClips() {
    return listClips.filter((c) => { const n = cardOf(c.id); return n && !n.hidden; });
  }
  function openPlayback(clip) {
    playing = { clip, counted: false, knows: !session.signedIn };
    $('#playNote').textContent = '';
    dialog.hidden = false;
    pv.src = videoUrl(clip.id);
    pv.play().catch(() => {});
    renderPlayback();
    $('#playClose').focus();
  }
  function closePlayback() {
    playing = null;
    dialog.hidden = true;
    pv.pause();
    pv.removeAttribute('src');
    pv.load();
  }
  function renderPlayback() {
    if (!playing) return;
    const c = playing.clip;
    $('#playAuthor').textContent = authorOf(c);
    $('#playLabel').textContent = labelOf(c);
    $('#playLabel').className = 'badge ' + (c.category === 'funny' ? 'funny' : 'potg');
    const facts = [lengthText(c.duration_ms)];
    if (c.game === 'eternal_return' && c.match_id !== undefined && c.match_id !== null && /^[0-9]{1,15}$/.test(String(c.match_id))) {
      facts.push('경기 #' + c.match_id);
    }
    facts.push('조회 ' + num(c.views));
    if (c.public === false) facts.push('비공개');
    $('#playMeta').textContent = facts.join(' · ');
    const clips = visibleClips();
    const at = clips.findIndex((x) => x.id === c.id);
    $('#playPos').textContent = at >= 0 ? (at + 1) + ' / ' + clips.length : '';
    $('#playPrev').disabled = at <= 0;
    $('#playNext').disabled = at < 0 || at >= clips.length - 1;
    playLike.querySelector('.n').textContent = String(num(c.likes));
    playLike.classList.toggle('on', c.liked === true);
    playLike.disabled = session.signedIn && (!playing.knows || playing.liking === true);
  }
  function step(by) {
    if (!playing) return;
    const clips = visibleClips();
    const at = clips.findIndex((x) => x.id === playing.clip.id);
    const next = clips[at + by];
    if (at >= 0 && next) openPlayback(next);
  }
  $('#playPrev').addEventListener('click', () => step(-1));
  $('#playNext').addEventListener('click', () => step(1));
  $('#playClose').addEventListener('click', closePlayback);
  // On the document: a button that was just disabled takes the focus out of the dialog.
  document.addEventListener('keydown', (e) => {
    if (dialog.hidden) return;
    if (e.key === 'Escape') closePlayback();
    else if (e.key === 'ArrowLeft') { e.preventDefault(); step(-1); }
    else if (e.key === 'ArrowRight') { e.preventDefault(); step(1); }
  });
  pv.addEventListener('playing', () => {
    if (!playing || playing.counted || !session.signedIn) return;
    playing.counted = true;
    react(playing.clip, 'view');
  });
  pv.addEventListener('error', () => {
    if (playing && pv.getAttribute('src')) $('#playNote').textContent = '영상을 재생하지 못했어요. 다시 선택해 주세요.';
  });
  fx.charge(playLike, {
    ready: () => session.signedIn && playing && playing.knows && !playing.liking,
    liked: () => playing && playing.clip.liked === true,
    login: () => { closePlayback(); show('login'); },
    send: (action) => { playing.liking = true; $('#playNote').textContent = ''; renderPlayback(); react(playing.clip, action); },
  });

  function onSocial(e) {
    if (typeof e.id !== 'string') return;
    if (pendingOps.get(e.id) === e.action) { onOwnAnswer(e); return; }
    const data = e.data && typeof e.data === 'object' ? e.data : null;
    const item = feed.get(e.id);
    if (item) {
      if (data) applyData(item.clip, data);
      if (e.action === 'view') {
        if (!data) { item.viewed = false; item.notice.textContent = '반응 정보를 불러오지 못했어요.'; }
      } else {
        item.pending = false;
        if (!data) item.notice.textContent = '반응을 저장하지 못했어요. 다시 눌러 주세요.';
      }
      renderFeedItem(item);
    }
    if (playing && playing.clip.id === e.id) {
      if (data) { applyData(playing.clip, data); if (e.action === 'view') playing.knows = true; }
      if (e.action === 'view' && !data) playing.counted = false;
      if (e.action === 'like' || e.action === 'unlike') {
        playing.liking = false;
        if (!data) $('#playNote').textContent = '좋아요를 저장하지 못했어요. 다시 눌러 주세요.';
      }
      renderPlayback();
    }
    if (data) {
      const node = cardOf(e.id);
      const clip = listClips.find((c) => c.id === e.id);
      if (node && clip) {
        if (clip !== (playing && playing.clip)) applyData(clip, data);
        node.querySelector('.views').textContent = '조회 ' + num(clip.views);
        node.querySelector('.likes').textContent = '좋아요 ' + num(clip.likes);
      }
    }
  }

  // The cards' one listener: the picture or the text opens the clip, the buttons act on it.
  const clipOfCard = (card) => listClips.find((c) => c.id === card.dataset.id);
  onListClick(list, '.thumb, .cinfo, .vis, .del', (target) => {
    const clip = clipOfCard(target.closest('.card'));
    if (!clip) return;
    if (target.matches('.vis')) ownAction(clip, clip.public === false ? 'publish' : 'private');
    else if (target.matches('.del')) askDelete(clip);
    else openPlayback(clip);
  });
  list.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' || !(e.target instanceof Element) || !e.target.matches('.card')) return;
    const clip = clipOfCard(e.target);
    if (clip) openPlayback(clip);
  });

  onHostEvent((e) => {
    if (e.type === 'catalog') onCatalog(e);
    else if (e.type === 'clip-social') onSocial(e);
    else if (e.type === 'upload') { if (e.state === 'ok' && (view === 'mine' || view === 'rank')) request(); }
  });
  session.on('auth', (e) => {
    if (e.state !== 'in') pendingOps.clear();
    feed.forEach(renderFeedItem);
  });
  return showView;
}
