// The page state: one record for the whole main window, kept in memory for the
// page's life and never stored. Every module reads and writes it directly; the
// page is single-threaded, so there is nothing to lock.
// Timed yes/no samples in arrival order, oldest first, in a ring that grows only when
// samples come faster than ever before: the status adds one several times a second for
// the length of a service, and a new array at each one is garbage for the web process
// to collect.
export class TimedFlags {
  constructor(capacity = 1024) {
    this.t = new Float64Array(capacity);
    this.v = new Uint8Array(capacity);
    this.head = 0;
    this.size = 0;
    this.yes = 0;
  }

  clear() {
    this.head = 0;
    this.size = 0;
    this.yes = 0;
  }

  slot(i) {
    return (this.head + i) % this.t.length;
  }

  push(t, flag) {
    if (this.size === this.t.length) this.grow();
    const k = this.slot(this.size);
    this.t[k] = t;
    this.v[k] = flag ? 1 : 0;
    this.size++;
    this.yes += this.v[k];
  }

  // Drops the samples older than `limit`.
  dropBefore(limit) {
    while (this.size && this.t[this.head] < limit) {
      this.yes -= this.v[this.head];
      this.head = (this.head + 1) % this.t.length;
      this.size--;
    }
  }

  oldest() {
    return this.size ? this.t[this.head] : null;
  }

  // The share of samples that said yes: all of them, or those from `since` on (0 when none).
  share(since = -Infinity) {
    if (since === -Infinity) return this.size ? this.yes / this.size : 0;
    let n = 0;
    let yes = 0;
    for (let i = this.size - 1; i >= 0 && this.t[this.slot(i)] >= since; i--) {
      n++;
      yes += this.v[this.slot(i)];
    }
    return n ? yes / n : 0;
  }

  grow() {
    const t = new Float64Array(this.t.length * 2);
    const v = new Uint8Array(this.t.length * 2);
    for (let i = 0; i < this.size; i++) {
      t[i] = this.t[this.slot(i)];
      v[i] = this.v[this.slot(i)];
    }
    this.t = t;
    this.v = v;
    this.head = 0;
  }
}

export const S = {
  boot: null, // the bootstrap result, whole
  settings: {}, // the settings view; replaced by every save_settings result
  mac: false,
  mic: null, // last microphone-permission state
  micDismissed: false, // "Agora não" for the rest of the window's life
  devices: [],
  on: false,
  status: null, // last `status` event
  item: null, // followed item {name, slides, leitura}
  problem: null, // last `holyrics_problem`
  projected: null, // {name, at}: the item the session last saw projected (`troca_musica`)
  failedReadings: {}, // name -> {motivo, pronto, at}: readings that could not be followed, of the last 10 min
  readingOff: null, // {name, motivo, pronto, until}: a reading on screen, not followed
  provider: null, // recogniser last reported by `asr_provider`
  citations: [], // newest first, each with `hora`, at most 12 (those the lists show)
  permText: '', // Bible permissions Holyrics still lacks
  bibleVersion: '', // version of the reading being followed
  feed: [], // markup of the activity lines, newest first, at most 80

  // listening card and warnings
  silenceSince: null,
  quiet: new TimedFlags(), // the status's levels of the last two minutes: time, voiced
  pcAccepted: false,
  pcShown: false,
  ensaioAskedFor: null, // the item the rehearsal question was asked for
  ensaioAccepted: false,
  serviceSince: null,
  serviceMarked: false,
  preachAnnounced: false,
};

export const $ = (id) => document.getElementById(id);

// Writes a text only when it differs: the status redraws several times a second, and
// writing even the same text again lays the line out and repaints the window.
export function setText(el, text) {
  const t = text === null || text === undefined ? '' : String(text);
  if (el.textContent !== t) el.textContent = t;
}

// The same for markup (by the text last written, since the page reads markup back in
// its own spelling), a class list, the hidden flag and an attribute.
const written = new WeakMap();

export function setHtml(el, html) {
  if (written.get(el) === html) return;
  written.set(el, html);
  el.innerHTML = html;
}

export function setClass(el, className) {
  if (el.className !== className) el.className = className;
}

export function setHidden(el, hidden) {
  if (el.hidden !== hidden) el.hidden = hidden;
}

export function setAttr(el, name, value) {
  if (el.getAttribute(name) !== value) el.setAttribute(name, value);
}

const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

// Everything that comes from an event or a command result passes here before it
// is put into markup.
export function esc(value) {
  if (value === null || value === undefined) return '';
  return String(value).replace(/[&<>"']/g, (c) => ESCAPES[c]);
}

export function errText(e) {
  if (typeof e === 'string') return e;
  if (e && typeof e.message === 'string') return e.message;
  return String(e);
}

// The port a typed text names, read as the engine reads a typed port (blanks around,
// one "+" in front, decimal digits), or null. 0 is no port here: the settings keep 0 for
// "none", and a field that showed 0 would later show the default port instead.
export function portOf(text) {
  const m = /^\+?([0-9]+)$/.exec(String(text ?? '').trim());
  const n = m ? Number(m[1]) : 0;
  return n >= 1 && n <= 65535 ? n : null;
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function progName() {
  return S.settings && S.settings.projetor === 'propresenter' ? 'ProPresenter' : 'Holyrics';
}

export function hhmm(d = new Date()) {
  return `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
}

export const musicOn = () => S.settings.modo_musica !== false;
export const bibleOn = () => S.settings.modo_biblia !== false;

// The item on screen that the assistant follows, or null.
export function followed() {
  return S.on && S.status && S.status.song && S.item ? S.item : null;
}

// Whole number at the start of a verse label ("5 (2/2)" gives 5), or NaN.
export function leadingInt(rotulo) {
  const m = /^\s*(\d+)/.exec(String(rotulo ?? ''));
  return m ? Number(m[1]) : NaN;
}

// A verse split over slides ("5 (2/2)") reads as a letter stuck to the verse: 5b.
export function verseLabel(rotulo) {
  const m = /^(.*\S)\s\((\d+)\/(\d+)\)$/.exec(String(rotulo));
  if (!m) return String(rotulo);
  const k = Number(m[2]);
  return m[1] + (k === 1 ? 'a' : k === 2 ? 'b' : 'c');
}

// Words in the names of inputs that carry the sound the computer plays: an
// output's monitor source ("Monitor of …", "Monitor de …" in Portuguese) and
// loopback drivers.
const VIRTUAL = ['monitor', 'blackhole', 'loopback', 'soundflower', 'vb-cable', 'virtual', 'background music'];

export function isVirtualInput(dev) {
  if (!dev || dev.kind !== 'in') return false;
  const name = String(dev.name ?? '').toLowerCase();
  return VIRTUAL.some((w) => name.includes(w));
}
