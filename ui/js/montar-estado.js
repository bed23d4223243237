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
