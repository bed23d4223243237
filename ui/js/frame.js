// The frame that the main window's pages share: start-up, the title bar, the
// update and release-notes bars and the dispatch of every "zentivalo" event by
// its type. It imports the views; what they ask of the page as a whole
// (toasts, navigation, saving, the program's name) is in page.js, below both.
import { S, $, esc, errText } from './state.js';
import { api, waitForBridge, logLine } from './bridge.js';
import { hooks } from './hooks.js';
import { takeDevices } from './audio-lists.js';
import { toast, go, save, replaceProgramName } from './page.js';
import * as live from './live.js';
import * as feed from './feed.js';
import * as listening from './listening.js';
import * as mic from './mic.js';

// ---- title bar -------------------------------------------------------------------

function setupTitleBar(bridge) {
  const win = bridge.janela;
  if (!win) {
    $('titlebar').remove();
    return;
  }
  $('win-min').onclick = () => win.minimize();
  $('win-max').onclick = () => win.toggleMaximize();
  $('win-close').onclick = () => win.close();
}

// ---- update and release-notes bars ------------------------------------------------

function showUpdateBar(html, withButtons) {
  $('update-text').innerHTML = html;
  $('update-buttons').hidden = !withButtons;
  $('update-bar').hidden = false;
}

function onUpdateEvent(p) {
  const v = esc(p.version);
  switch (p.type) {
    case 'update_available':
      if (p.retry === true) {
        showUpdateBar(`Você ainda está na versão anterior. Confira se abriu o Sambriquel instalado e tente atualizar para <b>${v}</b> quando puder.`, true);
      } else {
        const notes = p.notes ? ` <span class="muted">${esc(p.notes)}</span>` : '';
        showUpdateBar(`Versão nova <b>${v}</b> disponível.${notes}`, true);
      }
      break;
    case 'update_progress':
      showUpdateBar(`Baixando a atualização… ${esc(p.pct)}%`, false);
      break;
    case 'update_installing':
      showUpdateBar(`Instalando a versão <b>${v}</b>. O Sambriquel vai fechar e abrir de novo.`, false);
      break;
    case 'update_failed':
      showUpdateBar('Não foi possível atualizar agora. Tente novamente ou reinstale pelo site do Sambriquel.', true);
      break;
  }
}

async function installNow() {
  if (S.on && S.item && !window.confirm('Atualizar agora desliga o Sambriquel por uns 30 segundos. Continuar?')) return;
  showUpdateBar('Baixando a atualização…', false);
  try {
    await api.install_update();
  } catch (e) {
    showUpdateBar('Não foi possível atualizar agora. ' + esc(errText(e)), true);
  }
}

function showReleaseNotes(novidades) {
  if (!novidades || !Array.isArray(novidades.linhas) || novidades.linhas.length === 0) return;
  $('notes-title').textContent = `O que mudou na versão ${novidades.version ?? ''}`;
  $('notes-list').innerHTML = novidades.linhas.map((l) => `<li>${esc(l)}</li>`).join('');
  $('notes-bar').hidden = false;
}

// ---- event dispatch ----------------------------------------------------------------

function onModelos(p) {
  const modelos = { ...(S.settings.modelos || {}) };
  modelos[p.pacote] = { estado: p.estado, baixado: p.baixado, total: p.total, erro: p.erro, motivo: p.motivo };
  S.settings.modelos = modelos;
  feed.onEvent(p);
  live.downloadProgress(p.estado);
  hooks.drawBibleCard();
  if (p.estado === 'pronto') save({}).catch((e) => logLine('falha ao ler as configurações: ' + errText(e)));
}

const HANDLERS = {
  status(p) {
    if (p.holyrics === 'ok') S.problem = null;
    S.status = p;
    live.drawStatus();
  },
  holyrics_problem(p) {
    S.problem = p;
    feed.onEvent(p);
    live.drawStatus();
  },
  level(p) {
    hooks.onLevel(p);
  },
  preview_error(p) {
    toast(`Não foi possível abrir este dispositivo: ${p.msg ?? ''}`, 'err');
  },
  power(p) {
    live.setPower(p.on === true);
    if (p.on === true) mic.check(true);
    feed.onEvent(p);
  },
  song_start(p) {
    live.clearReadingOff();
    S.item = live.itemOf(p);
    feed.onEvent(p);
    live.drawStatus();
  },
  song_stop(p) {
    feed.onEvent(p); // names the item that stopped, so before it is cleared
    S.item = null;
    live.drawStatus();
  },
  troca_musica: live.itemProjected,
  leitura_falhou: live.readingFailed,
  asr_provider(p) {
    const before = S.provider;
    S.provider = p.provider ?? null;
    if (before !== null && before !== S.provider) feed.onEvent(p);
  },
  holyrics_permissao(p) {
    S.permText = live.permissionText(p);
    feed.onEvent(p);
    live.drawNotices();
  },
  citacao(p) {
    live.addCitation(p);
    feed.onEvent(p);
    live.drawStatus();
  },
  citacao_acao(p) {
    if (p.acao === 'ignorar') feed.onEvent(p);
  },
  pregacao(p) {
    feed.onEvent(p);
  },
  modelos: onModelos,
  leitura_corte(p) {
    S.settings.leitura_corte = { limite: p.limite };
    feed.onEvent(p);
    hooks.drawBibleCard();
  },
  leitura_versao(p) {
    S.bibleVersion = p.versao ?? '';
    feed.onEvent(p);
    live.drawMoments();
  },
  error(p) {
    toast(String(p.msg ?? ''), 'err');
    feed.onEvent(p);
  },
  info(p) {
    toast(String(p.msg ?? ''), 'warn');
  },
  update_available: onUpdateEvent,
  update_progress: onUpdateEvent,
  update_installing: onUpdateEvent,
  update_failed: onUpdateEvent,
};
for (const t of ['decision', 'operator', 'asr_idle', 'asr_wake', 'asr_reconnect', 'citacao_projetada', 'asr_down', 'asr_up']) {
  HANDLERS[t] = (p) => feed.onEvent(p);
}

// Events that arrive while the bootstrap is on its way wait for it: its live state is
// older than they are.
let held = null;

function dispatch(payload) {
  if (!payload || typeof payload !== 'object') return;
  const handler = Object.hasOwn(HANDLERS, payload.type) ? HANDLERS[payload.type] : null;
  if (handler) handler(payload);
}

export function onEvent(payload) {
  if (held) held.push(payload);
  else dispatch(payload);
}

function releaseHeld() {
  const waiting = held || [];
  held = null;
  for (const p of waiting) dispatch(p);
}

// ---- start-up --------------------------------------------------------------------

function wireStatic() {
  for (const b of document.querySelectorAll('.nav-btn')) b.addEventListener('click', () => go(b.dataset.view));
  $('update-later').addEventListener('click', () => { $('update-bar').hidden = true; });
  $('update-now').addEventListener('click', installNow);
  $('notes-ok').addEventListener('click', () => { $('notes-bar').hidden = true; });
  $('help-logs').addEventListener('click', () => api && api.open_logs());
  window.addEventListener('error', (e) => logLine(`${e.message} @${e.lineno}`));
  window.addEventListener('unhandledrejection', (e) => logLine('promessa: ' + errText(e.reason)));
  live.wire();
  listening.wire();
  mic.wire();
}

// The sound server can take seconds to list its devices (one waking up, a server that
// starts with the session): the page is shown without the lists and fills them when
// they come. A list that fails leaves the pickers waiting for "Atualizar lista".
async function listDevices() {
  try {
    takeDevices(await api.list_devices());
    hooks.fillAudio();
    logLine(`lista de áudio: ${S.devices.length} dispositivos`);
  } catch (e) {
    logLine('lista de áudio: ' + errText(e));
  }
}

// When each step of the start was reached, in ms from the start of the page's load: the
// ready line carries them, to tell a slow load from a slow engine.
const since = () => `${Math.round(performance.now())} ms`;

// When the page was first drawn, on the same clock.
function painted() {
  const p = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint');
  return p ? `${Math.round(p.startTime)} ms` : 'nenhuma';
}

export async function start() {
  const steps = [`scripts ${since()}`];
  wireStatic();
  live.drawStatus();
  try {
    await waitForBridge(onEvent);
    steps.push(`ponte ${since()}`);
    setupTitleBar(window.__SAMBRIQUEL__);
    held = [];
    const boot = await api.bootstrap().catch((e) => {
      releaseHeld();
      throw e;
    });
    steps.push(`bootstrap ${since()}`);
    S.boot = boot;
    if (boot.pending_update) dispatch(boot.pending_update);
    showReleaseNotes(boot.novidades);
    S.settings = boot.settings && typeof boot.settings === 'object' ? boot.settings : {};
    S.mac = boot.os === 'macos';
    document.documentElement.classList.toggle('mac', S.mac);
    S.mic = boot.mic ?? null;
    if (S.mic && !mic.allowed(S.mic)) mic.showCard(S.mic);
    $('versao').textContent = 'versão ' + (boot.version ?? '');
    // What the assistant is doing now, though it may have started before this page.
    live.restore(boot.running === true, boot.ao_vivo);
    releaseHeld();
    listDevices();
    hooks.fillSettings();
    replaceProgramName();
    live.drawModeControls();
    live.drawStatus();
    if (S.settings.onboarded !== true) hooks.openWizard(0);
    logLine(`interface pronta (onboarded=${S.settings.onboarded}; desde o início da página: ${steps.join(', ')}, pintura ${painted()}, pronta ${since()})`);
  } catch (e) {
    const bridge = window.__SAMBRIQUEL__;
    if (bridge && typeof bridge.invoke === 'function') {
      const msg = 'falha ao iniciar: ' + (e && e.stack ? e.stack : errText(e));
      bridge.invoke('log_js', { msg }).catch(() => {});
    }
  }
}
