// The card "Ouvindo agora": state line, the sound-wave picture and the
// warnings about the audio input; plus the rehearsal warning and the service
// mark. Redrawn at the end of every status redraw.
import { S, $, setText, setHidden, followed, bibleOn, isVirtualInput } from './state.js';
import { api, logLine } from './bridge.js';
import { toast, save, go } from './page.js';
import * as mic from './mic.js';
import { hooks } from './hooks.js';
import { deviceByLabel } from './audio-lists.js';

const SILENCE_LEVEL = 0.0004;
const SILENCE_MS = 20000;
const VOICE_LEVEL = 0.01;
const QUIET_WINDOW_MS = 120000;
const QUIET_RECENT_MS = 10000;
const SERVICE_MARK_MS = 600000;
const HEARD_LEVEL = 0.008;

// ---- state line -------------------------------------------------------------------

function stateLine(level, item, st) {
  if (!S.on) return 'Desligado.';
  const mode = String(st?.mode ?? '');
  if (!item) {
    if (st?.pregacao === 'ouvindo') return level > HEARD_LEVEL ? 'Ouvindo a pregação…' : 'Ouvindo a pregação (silêncio agora)';
    if (st?.pregacao === 'carregando') return 'Preparando a escuta da pregação…';
    if (bibleOn()) return 'Começa a ouvir quando entrar uma música ou uma leitura.';
    return 'Começa a ouvir quando entrar uma música.';
  }
  if (mode === 'PAUSADO') return 'Automático pausado.';
  if (mode.startsWith('MANUAL')) return 'Reconhecimento fora do ar.';
  if (level > HEARD_LEVEL) return item.leitura ? 'Acompanhando a leitura' : 'Acompanhando o louvor';
  return 'Esperando alguém cantar…';
}

function waveActive(item, st) {
  if (!S.on || !st || st.mode === 'PAUSADO') return false;
  return item ? st.listening === true : st.pregacao === 'ouvindo';
}

// ---- the wave ------------------------------------------------------------------------

const BARS = 36;
const GAP = 4;
const wave = {
  target: 0, smooth: 0, active: false, phase: 0, history: new Array(BARS).fill(0), lastPush: 0, frame: 0, timer: 0, due: 0, drawnAt: 0,
  // What the canvas shows (its size, each bar's height in device pixels and colour, and the
  // height of the band the bars take about the middle line) and the next picture, reused
  // from frame to frame.
  shown: { W: 0, H: 0, h: new Int16Array(BARS), colour: new Array(BARS).fill(''), band: 0 },
  next: { W: 0, H: 0, h: new Int16Array(BARS), colour: new Array(BARS).fill(''), band: 0 },
};

let palette = null;
function colours() {
  if (!palette) {
    const style = getComputedStyle(document.documentElement);
    const v = (name) => style.getPropertyValue(name).trim();
    palette = { idle: v('--line-2'), mid: v('--accent'), high: v('--accent-text') };
  }
  return palette;
}

function sizeCanvas(canvas) {
  const ratio = Math.min(2, window.devicePixelRatio || 1);
  let w = canvas.clientWidth;
  let h = canvas.clientHeight;
  if (!w || !h) {
    w = 320;
    h = 48;
  }
  w = Math.max(120, w);
  h = Math.max(36, h);
  const pw = Math.round(w * ratio);
  const ph = Math.round(h * ratio);
  if (canvas.width !== pw) canvas.width = pw;
  if (canvas.height !== ph) canvas.height = ph;
  return ratio;
}

function step(now) {
  const goal = wave.active ? wave.target : 0;
  const k = goal > wave.smooth ? 0.32 : 0.12;
  wave.smooth += (goal - wave.smooth) * k;
  if (goal === 0 && wave.smooth < 0.002) wave.smooth = 0;
  if (now - wave.lastPush >= 55) {
    wave.lastPush = now;
    wave.history.shift();
    wave.history.push(wave.smooth);
  }
  wave.phase += wave.active ? 0.045 + wave.smooth * 0.14 : 0.02;
}

// Each bar's height, whole device pixels, and colour into `pic`.
function bars(pic, ratio, H) {
  const c = colours();
  let tallest = 0;
  for (let i = 0; i < BARS; i++) {
    const u = i / (BARS - 1);
    const envelope = 0.28 + 0.72 * Math.pow(Math.sin(u * Math.PI), 0.75);
    const harmonic = 0.68 + 0.32 * Math.sin(wave.phase * 1.4 - i * 0.42) * Math.cos(wave.phase * 0.7 + i * 0.19);
    const breath = wave.active ? 0.045 + 0.025 * Math.sin(wave.phase * 0.9 - i * 0.35) : 0;
    const amp = Math.min(1, (wave.history[i] * harmonic + breath) * envelope);
    const h = Math.round(Math.max(3 * ratio, amp * 0.44 * H * 2));
    let colour = c.idle;
    if (wave.active) colour = amp > 0.55 ? c.high : amp > 0.11 ? c.mid : c.idle;
    pic.h[i] = h;
    pic.colour[i] = colour;
    tallest = Math.max(tallest, h);
  }
  // Two pixels more than the tallest bar: the rounded ends are smoothed into the next row.
  pic.band = Math.min(H, tallest + 2);
}

function samePicture(a, b) {
  if (a.W !== b.W || a.H !== b.H) return false;
  for (let i = 0; i < BARS; i++) if (a.h[i] !== b.h[i] || a.colour[i] !== b.colour[i]) return false;
  return true;
}

// Draws the bars when they differ from what the canvas shows, clearing only the band
// about the middle line that the old and the new bars take: every change of the canvas
// is a repaint of that area by the web process and the program, so a picture that did
// not change costs nothing and a low one costs a thin strip.
function paint(canvas, ratio) {
  const next = wave.next;
  const shown = wave.shown;
  next.W = canvas.width;
  next.H = canvas.height;
  bars(next, ratio, next.H);
  if (samePicture(next, shown)) return;
  const { W, H } = next;
  // A canvas just sized is blank, and its old picture gone with it.
  const band = shown.W === W && shown.H === H ? Math.max(next.band, shown.band) : H;
  const ctx = canvas.getContext('2d');
  ctx.clearRect(0, Math.floor((H - band) / 2), W, band);
  const gap = GAP * ratio;
  const barW = Math.max(2.5 * ratio, (W - gap * (BARS - 1)) / BARS);
  const mid = H / 2;
  for (let i = 0; i < BARS; i++) {
    const h = next.h[i];
    ctx.fillStyle = next.colour[i];
    ctx.beginPath();
    ctx.roundRect(i * (barW + gap), mid - h / 2, barW, h, Math.min(barW, h) / 2);
    ctx.fill();
  }
  wave.shown = next;
  wave.next = shown;
}

// The wave moves in steps of a 60 Hz tick but is drawn at most every DRAW_MS: every
// drawing is a rendering update of the web process and a repaint by the program, a fixed
// cost whatever little changed (a 4 × 4 px square recoloured as often costs as much as the
// whole wave), and while the drawings come closer than WebKit's frame clock takes to stop
// (about a third of a second) that clock ticks 60 times a second between them. A level
// that comes sooner is drawn with the next drawing; one after a pause is drawn at once.
// While the wave is active the drawings go on every DRAW_MS even if no level comes (it
// stopped, or came late); when it is not, every SETTLE_MS until it lies flat.
const TICK_MS = 1000 / 60;
const DRAW_MS = 300;
const SETTLE_MS = 100;
const MAX_TICKS = Math.ceil(DRAW_MS / TICK_MS) + 2;

function nextFrame() {
  if (!wave.frame) wave.frame = requestAnimationFrame(frame);
}

// Asks for a frame `delay` ms from now, unless one is already asked for by then.
function frameIn(delay) {
  if (wave.frame) return;
  const at = performance.now() + delay;
  if (wave.timer) {
    if (wave.due <= at) return;
    clearTimeout(wave.timer);
    wave.timer = 0;
  }
  if (delay <= 0) {
    nextFrame();
    return;
  }
  wave.due = at;
  wave.timer = setTimeout(() => {
    wave.timer = 0;
    nextFrame();
  }, delay);
}

function frame(now) {
  wave.frame = 0;
  if (!inSight()) return;
  const ticks = wave.drawnAt ? Math.min(MAX_TICKS, Math.max(1, Math.round((now - wave.drawnAt) / TICK_MS))) : 1;
  wave.drawnAt = now;
  const canvas = $('wave');
  const ratio = sizeCanvas(canvas);
  const t = Date.now();
  for (let i = ticks - 1; i >= 0; i--) step(t - i * TICK_MS);
  paint(canvas, ratio);
  const moving = wave.smooth > 0.002 || wave.history.some((v) => v > 0.002);
  if (wave.active || moving) frameIn((wave.active ? DRAW_MS : SETTLE_MS) - TICK_MS);
  else wave.drawnAt = 0;
}

function feedWave(level, active) {
  wave.target = Math.min(1, Math.pow(Math.max(0, level) * 5.2, 0.78));
  wave.active = active;
  if (inSight()) frameIn(wave.drawnAt ? wave.drawnAt + DRAW_MS - TICK_MS - performance.now() : 0);
}

// The wave is drawn only where it can be seen: not while the window is minimised or
// hidden, nor while another page of the window (or the scroll of this one) keeps the
// canvas out of view. Out of sight it stops where it is; back in sight it starts again
// from the level of that moment, as if the assistant had just begun to listen, instead of
// showing for two seconds the bars of before.
const sight = { window: true, canvas: true };

function inSight() {
  return sight.window && sight.canvas;
}

function sightChanged(what, seen) {
  const before = inSight();
  sight[what] = seen;
  if (before === inSight()) return;
  if (!inSight()) {
    clearTimeout(wave.timer);
    wave.timer = 0;
    wave.smooth = 0;
    wave.history.fill(0);
    wave.drawnAt = 0;
    return;
  }
  nextFrame();
}

function watchSight() {
  const windowShown = () => sightChanged('window', document.visibilityState !== 'hidden');
  document.addEventListener('visibilitychange', windowShown);
  windowShown();
  new IntersectionObserver((entries) => {
    for (const e of entries) sightChanged('canvas', e.isIntersecting);
  }).observe($('wave'));
}

// ---- warnings ---------------------------------------------------------------------------

function checkSilence(level, item) {
  const box = $('warn-silence');
  if (!S.on || !item || level > SILENCE_LEVEL) {
    S.silenceSince = null;
    setHidden(box, true);
    return;
  }
  const now = Date.now();
  if (S.silenceSince === null) S.silenceSince = now;
  if (now - S.silenceSince > SILENCE_MS && box.hidden) {
    box.hidden = false;
    logLine('aviso: entrada em silêncio total há 20 s');
  }
}

function checkQuiet(level, item, st) {
  const box = $('warn-quiet');
  const mode = String(st?.mode ?? '');
  if (!S.on || !item || mode === 'PAUSADO' || mode.startsWith('MANUAL')) {
    S.quiet.clear();
    setHidden(box, true);
    return;
  }
  const now = Date.now();
  S.quiet.dropBefore(now - QUIET_WINDOW_MS);
  S.quiet.push(now, level >= VOICE_LEVEL);
  const span = now - S.quiet.oldest();
  const share = S.quiet.share();
  if (span >= QUIET_WINDOW_MS - 5000 && share < 0.03 && box.hidden) {
    box.hidden = false;
    logLine(`aviso: voz quase zerada há 2 min (${Math.round(share * 100)}% de quadros com voz)`);
    return;
  }
  if (share > 0.15 || S.quiet.share(now - QUIET_RECENT_MS) > 0.3) setHidden(box, true);
}

function checkComputerSound() {
  const box = $('warn-pc');
  const dev = deviceByLabel(S.settings.device);
  const show = S.on && !!dev && (dev.kind === 'out' || isVirtualInput(dev)) && !S.pcAccepted;
  if (show && box.hidden) logLine('aviso: entrada é o som que toca no computador');
  setHidden(box, !show);
}

export function hideEnsaioWarning() {
  setHidden($('ensaio-warn'), true);
}

function askEnsaio(item) {
  S.ensaioAskedFor = item;
  api.ensaio_aviso().then((r) => {
    if (!r || S.settings.ensaio !== true || S.ensaioAccepted) return;
    $('ensaio-first').textContent = String(r.texto ?? '');
    $('ensaio-warn').hidden = false;
    logLine(`aviso: Modo Ensaio ligado (${r.motivo ?? ''})`);
  }).catch(() => {});
}

function checkEnsaioAndService(item) {
  if (!S.on || !item) {
    S.ensaioAskedFor = null;
    S.serviceSince = null;
    return;
  }
  if (S.settings.ensaio === true) {
    S.serviceSince = null;
    if (S.ensaioAskedFor !== item && !S.ensaioAccepted && api) askEnsaio(item);
    return;
  }
  hideEnsaioWarning();
  const now = Date.now();
  if (S.serviceSince === null) S.serviceSince = now;
  if (now - S.serviceSince > SERVICE_MARK_MS && !S.serviceMarked && api) {
    S.serviceMarked = true;
    api.marca_culto(S.serviceSince).catch(() => {});
  }
}

// ---- redraw ----------------------------------------------------------------------------

export function redraw() {
  const st = S.status;
  const item = followed();
  const level = Number(st?.level) || 0;
  const active = waveActive(item, st);
  const line = $('listen-line');
  setText(line, stateLine(level, item, st));
  line.classList.toggle('muted', !(active && level > HEARD_LEVEL));
  feedWave(level, active);
  checkSilence(level, item);
  checkQuiet(level, item, st);
  checkComputerSound();
  checkEnsaioAndService(item);
}

async function checkPermission() {
  if (await mic.check(true)) toast('O sistema está liberando o microfone. Confira a entrada e o canal em Configurações.', 'warn');
}

function testAudio() {
  go('settings');
  setTimeout(() => hooks.pressAudioTest(), 150);
}

export function wire() {
  watchSight();
  const needApi = (fn) => () => api && fn();
  $('silence-perm').addEventListener('click', needApi(checkPermission));
  $('silence-input').addEventListener('click', () => go('settings'));
  $('quiet-test').addEventListener('click', testAudio);
  $('quiet-input').addEventListener('click', () => go('settings'));
  $('pc-input').addEventListener('click', () => go('settings'));
  $('pc-accept').addEventListener('click', () => {
    S.pcAccepted = true;
    $('warn-pc').hidden = true;
    logLine('aviso som do PC: operador disse que é a mesa');
  });
  $('ensaio-culto').addEventListener('click', needApi(async () => {
    hideEnsaioWarning();
    await save({ ensaio: false });
    logLine('aviso Ensaio: voltou ao modo Culto');
    toast('Modo Culto: segue a ordem da letra e só pula com mais certeza.', 'ok');
  }));
  $('ensaio-seguir').addEventListener('click', needApi(() => {
    hideEnsaioWarning();
    S.ensaioAccepted = true;
    api.ensaio_continuar().catch(() => {});
    logLine('aviso Ensaio: continuou no Ensaio');
  }));
}
