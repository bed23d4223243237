// The service builder's state for the page's life, and the small helpers its
// screens and its panel share. Nothing of it is stored, except the background
// last confirmed for each kind of text (local storage).

export const M = {
  tela: 1,
  projetor: 'holyrics', // the program the library answer named
  bib: null, // songs in the library; null while unread or after a failed reading
  arquivo: null, // {nome, texto, semTexto}
  todos: [], // the analysis items and the texts, in liturgy order
  itens: [], // the shown service's part of `todos`
  cultos: [],
  culto: 0,
  sel: -1,
  enviando: false,
  partes: [],
  fundos: [],
  fundosMotivo: '',
  novoTexto: false,
  nomePlaylist: null, // what the operator typed in the playlist name, null for the default
  erroEnvio: '',
};

// Filled by the page module: drawing and the flows the panel calls back into.
export const acoes = {};

export const $m = (id) => document.getElementById(id);

const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
export const esc = (v) => (v === null || v === undefined ? '' : String(v).replace(/[&<>"']/g, (c) => ESCAPES[c]));

export const errText = (e) => (typeof e === 'string' ? e : e && typeof e.message === 'string' ? e.message : String(e));

export const prog = () => (M.projetor === 'propresenter' ? 'ProPresenter' : 'Holyrics');
export const isPro = () => M.projetor === 'propresenter';

export function cmd(name, args = {}) {
  const bridge = window.__SAMBRIQUEL__;
  if (!bridge || typeof bridge.invoke !== 'function') return Promise.reject('sem ponte com o app');
  return bridge.invoke(name, args);
}

// The most characters the service builder's commands read in one text, as the program
// gave it at start-up; null while it is not known (the commands still refuse a longer one).
function maxCaracteres() {
  const boot = window.Sambriquel && window.Sambriquel.boot ? window.Sambriquel.boot() : null;
  const n = Number(boot && boot.montar_max_caracteres);
  return Number.isInteger(n) && n > 0 ? n : null;
}

// Characters counted as the program counts them: Unicode code points, so a character
// written with two UTF-16 units (an emoji) counts once. The pairs are found by one regular
// expression: a pasted text of megabytes is counted at once.
const PAR = /[\ud800-\udbff][\udc00-\udfff]/g;

function caracteres(texto) {
  const semPares = texto.replace(PAR, '');
  return semPares.length + (texto.length - semPares.length) / 2;
}

const milhares = (n) => String(n).replace(/\B(?=(\d{3})+(?!\d))/g, '.');

// Text as the program reads it: composed (NFC). Some PDFs and systems write an accent as
// a letter followed by a combining mark; composed, it is the same letter as one written
// whole, so the same liturgy gives the same review and counts the same against the bound.
export const compor = (texto) => String(texto).normalize('NFC');

// Why a text is too long for the commands ('' when it fits), in the program's own words;
// `pdf` for the text read from a PDF.
export function grandeDemais(texto, pdf = false) {
  const max = maxCaracteres();
  if (max === null || texto.length <= max) return '';
  const n = caracteres(texto);
  if (n <= max) return '';
  return pdf
    ? `Este PDF tem texto demais: ${milhares(n)} caracteres, e o Montar culto lê até ${milhares(max)}. Use o PDF só da liturgia.`
    : `Texto grande demais: ${milhares(n)} caracteres, e o Montar culto lê até ${milhares(max)}. Cole só a liturgia e os textos do culto.`;
}

// Longer pastes go in as one replacement of the text: the browser's own pasting takes
// seconds for a long text, holding the page.
const COLAGEM_LONGA = 20000;

// A paste into one of the builder's text boxes, handled as it comes. Past the bound (on what
// the box would then hold) it is refused whole before it enters: the box keeps what it held,
// the clipboard keeps the text, and `avisar` is given the reason. Decomposed accents go in
// composed; a short composed paste is left to the browser.
export function colar(ev, avisar) {
  const caixa = ev.target;
  const colado = ev.clipboardData ? ev.clipboardData.getData('text/plain') : '';
  if (!colado) return;
  const { selectionStart: de, selectionEnd: ate, value } = caixa;
  const cru = value.slice(0, de) + colado + value.slice(ate);
  // One composition of the whole result: a huge paste is judged in one pass.
  const composto = compor(cru);
  const grande = grandeDemais(composto);
  if (grande) {
    ev.preventDefault();
    avisar(grande);
    return;
  }
  if (composto === cru && colado.length < COLAGEM_LONGA) return;
  ev.preventDefault();
  caixa.setRangeText(compor(colado), de, ate, 'end');
  caixa.dispatchEvent(new Event('input', { bubbles: true }));
}

export function log(msg) {
  cmd('log_js', { msg: 'montar: ' + msg }).catch(() => {});
}

export function toast(msg, kind = '') {
  if (window.Sambriquel) window.Sambriquel.toast(msg, kind);
}

const CHAVE_FUNDO = 'sb.montar.fundo.';

export function fundoLembrado(tipo) {
  try {
    return window.localStorage.getItem(CHAVE_FUNDO + tipo) || '';
  } catch {
    return '';
  }
}

export function lembrarFundo(tipo, id) {
  try {
    window.localStorage.setItem(CHAVE_FUNDO + tipo, id);
  } catch {
    // a full or refused storage only costs the suggestion next time
  }
}
