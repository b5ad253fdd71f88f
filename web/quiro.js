// Reaction effects: the like held down to charge, its sounds and its burst.
import { $, session } from './frame.js';

const MIN_O = 3, MAX_O = 14, HOLD_MS = 1400, BURST_MS = 1100;
let audio = null;

// The audio context is made on the first press, inside the user's gesture.
function prime() {
  if (!audio) {
    const Context = window.AudioContext || window.webkitAudioContext;
    if (Context) { try { audio = new Context(); } catch (e) { audio = null; } }
  }
  if (audio && audio.state === 'suspended') audio.resume().catch(() => {});
  return audio;
}
function tone(type, from, to, at, length, gain) {
  if (!audio) return;
  const osc = audio.createOscillator(), amp = audio.createGain();
  osc.type = type;
  osc.frequency.setValueAtTime(from, at);
  if (to !== from) osc.frequency.exponentialRampToValueAtTime(to, at + length);
  amp.gain.setValueAtTime(gain, at);
  amp.gain.exponentialRampToValueAtTime(0.0001, at + length);
  osc.connect(amp).connect(audio.destination);
  osc.start(at);
  osc.stop(at + length + 0.02);
}
function tick() { if (audio) tone('square', 1800, 600, audio.currentTime, 0.03, 0.06); }
function ding() {
  if (!audio) return;
  const now = audio.currentTime;
  tone('sine', 1318.5, 1318.5, now, 0.7, 0.18);
  tone('sine', 1760, 1760, now + 0.09, 0.7, 0.18);
}
const clamp = (n) => Math.max(MIN_O, Math.min(MAX_O, Math.round(n)));
// The like reaction's name with its last letter held as long as the counter.
const word = (n) => 'QUIR' + 'O'.repeat(clamp(n));
// Counter for a press held this long.
const meter = (ms) => clamp(MIN_O + Math.floor((Math.max(0, Math.min(HOLD_MS, ms)) / HOLD_MS) * (MAX_O - MIN_O)));

const layer = $('#fxWord'), burstLayer = $('#fxBurst');
let burstTimer = 0;
function burst() {
  clearTimeout(burstTimer);
  burstLayer.hidden = false;
  burstLayer.classList.remove('go');
  void burstLayer.offsetWidth;
  burstLayer.classList.add('go');
  burstTimer = setTimeout(() => { burstLayer.hidden = true; burstLayer.classList.remove('go'); }, BURST_MS);
}

// Holding the button for the full time sends "like"; letting go early toggles.
function charge(button, options) {
  let timer = 0, started = 0, shown = 0, swallowClick = false;
  const stop = () => {
    clearInterval(timer);
    timer = 0;
    layer.hidden = true;
    button.classList.remove('charging');
    button.style.removeProperty('--charge');
  };
  const finish = () => {
    stop();
    ding();
    if (navigator.vibrate) { try { navigator.vibrate(60); } catch (e) { /* not supported */ } }
    burst();
    options.send('like');
  };
  button.addEventListener('pointerdown', (e) => {
    if (e.button !== 0 || timer || !options.ready()) return;
    prime();
    swallowClick = true;
    started = Date.now();
    shown = MIN_O;
    layer.textContent = word(shown);
    layer.style.setProperty('--n', String(shown));
    layer.hidden = false;
    button.classList.add('charging');
    timer = setInterval(() => {
      const elapsed = Date.now() - started;
      const n = meter(elapsed);
      if (n !== shown) {
        shown = n;
        tick();
        layer.textContent = word(n);
        layer.style.setProperty('--n', String(n));
      }
      button.style.setProperty('--charge', String(Math.min(1, elapsed / HOLD_MS)));
      if (elapsed >= HOLD_MS) finish();
    }, 20);
  });
  button.addEventListener('pointerup', () => {
    if (!timer) return;
    stop();
    options.send(options.liked() ? 'unlike' : 'like');
  });
  const cancel = () => { if (timer) { stop(); swallowClick = false; } };
  button.addEventListener('pointerleave', cancel);
  button.addEventListener('pointercancel', cancel);
  button.addEventListener('lostpointercapture', cancel);
  button.addEventListener('click', (e) => {
    if (swallowClick) { swallowClick = false; return; }
    if (!session.signedIn) { options.login(); return; }
    if (e.detail === 0 && options.ready()) options.send(options.liked() ? 'unlike' : 'like');
  });
}

export { word, MIN_O, MAX_O, meter, prime, tick, ding, charge, burst };
