// What every view may ask of the main window's page as a whole: toasts, moving
// to another view, saving the settings, restarting the assistant and the
// program's name in the fixed texts. It sits below the frame and the views, so
// that the frame imports the views and no view imports the frame; where a save
// must redraw a view it goes through the hooks.
import { S, $, sleep, progName } from './state.js';
import { api } from './bridge.js';
import { hooks } from './hooks.js';

// ---- toasts ----------------------------------------------------------------

export function toast(msg, kind = '') {
  const el = document.createElement('div');
  el.className = 'toast' + (kind ? ' ' + kind : '');
  el.textContent = msg;
  $('toasts').append(el);
  setTimeout(() => el.remove(), kind === 'err' ? 7000 : 4000);
}

// ---- navigation --------------------------------------------------------------

export function go(view) {
  for (const sec of document.querySelectorAll('main > .view')) sec.hidden = sec.id !== 'view-' + view;
  for (const b of document.querySelectorAll('.nav-btn')) b.classList.toggle('active', b.dataset.view === view);
  if (view === 'montar') hooks.openMontar();
  if (view !== 'settings') hooks.stopAudioTest();
}

// ---- settings and power ----------------------------------------------------

export async function save(patch) {
  const view = await api.save_settings(patch);
  const before = S.settings.projetor;
  S.settings = view && typeof view === 'object' ? view : {};
  if (S.settings.projetor !== before) programChanged();
  hooks.drawLiveControls();
  hooks.drawBibleCard();
  return S.settings;
}

// Whatever changed the program (the settings, the wizard, a search that found
// ProPresenter): the texts name it, and nothing is said any more of what Holyrics still had
// to allow, which is not the new program's, nor what Holyrics allows when it comes back
// (its next session asks again).
function programChanged() {
  S.permText = '';
  replaceProgramName();
  hooks.drawLiveStatus();
}

// A running assistant takes some settings only at power-on.
export async function restart() {
  if (!S.on) return;
  await api.power(false);
  await sleep(400);
  await api.power(true);
}

// ---- the program's name in the fixed texts ------------------------------------

const firstForms = new Map(); // text node -> its text as the page first had it

// The text nodes under `root`, and its elements that carry an accessible name.
function collectTexts(root, out) {
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT, {
    acceptNode(n) {
      if (n.nodeType === Node.ELEMENT_NODE) {
        if (n.hasAttribute('data-sem-troca')) return NodeFilter.FILTER_REJECT;
        return n.hasAttribute('aria-label') ? NodeFilter.FILTER_ACCEPT : NodeFilter.FILTER_SKIP;
      }
      return NodeFilter.FILTER_ACCEPT;
    },
  });
  for (let n = walker.nextNode(); n; n = walker.nextNode()) out.push(n);
}

// Fixed texts of Ao vivo, Configurações, Ajuda and the wizard say the chosen program's
// name, the names a screen reader reads for a control too; regions marked data-sem-troca
// (texts built by the scripts, the program selectors, the wizard's Holyrics guide and what
// Holyrics itself asks) are left alone.
export function replaceProgramName() {
  const name = progName();
  const nodes = [];
  for (const id of ['view-live', 'view-settings', 'view-help', 'wizard']) collectTexts($(id), nodes);
  for (const n of nodes) {
    const attr = n.nodeType === Node.ELEMENT_NODE;
    if (!firstForms.has(n)) {
      const text = attr ? n.getAttribute('aria-label') : n.nodeValue;
      if (!text || !text.includes('Holyrics')) continue;
      firstForms.set(n, text);
    }
    const text = firstForms.get(n).replaceAll('Holyrics', name);
    if (attr) n.setAttribute('aria-label', text);
    else n.nodeValue = text;
  }
}
