// The first-run wizard: its frame (steps, side list, the buttons at the foot)
// and its first step, the connection to Holyrics with the picture guide and
// the checklist that ticks itself from a probe every 1.2 s, or the search of
// ProPresenter. The other steps are in wizard-steps.js.
import { S, $, esc, portOf } from './state.js';
import { api } from './bridge.js';
import { hooks } from './hooks.js';
import { toast, save } from './page.js';
import { W, mainButton } from './wizard-state.js';
import * as steps from './wizard-steps.js';

const PROBE_EVERY_MS = 1200;
const TYPING_PAUSE_MS = 250;
const AUTO_SEARCH_AFTER_MS = 4000;
const MANUAL_HOLD_MS = 8000;
const DEFAULT_PORT = 8091;

const SCREENS = [
  ['1-menu', 'No Holyrics, abra <b>Arquivo › Configurações</b>.'],
  ['2-configuracoes', 'Clique na aba <b>API Server</b>.'],
  ['3-api-server', 'Em <b>API Server – Local</b>, marque <b>Ativado</b> e confira a porta (normalmente 8091). Depois clique em <b>Gerenciar permissões</b>.'],
  ['4-tokens', 'Na janela Tokens, clique em <b>Adicionar</b>.'],
  ['5-nome', 'Dê o nome <b>Sambriquel</b> e clique em <b>Ok</b>. A lista de permissões abre em seguida.'],
  ['7-busca', 'Marque a coluna <b>Local</b> destas 5 ações. Use a busca do Holyrics para achar cada uma.'],
  ['8-copiar', 'Clique no ícone de copiar ao lado de <b>Token</b> e cole no campo ao lado. Depois pode fechar as janelas do Holyrics.'],
];
const TOKENS_SCREEN = 3;
const PERMISSIONS_SCREEN = 5;
const COPY_SCREEN = 6;

// The guide's state, reset at every opening.
const G = {
  running: false,
  screen: 0,
  seen: new Set(),
  manualAt: -Infinity,
  openedAt: 0,
  last: null,
  searched: false,
  searching: false,
  probing: null,
  acceptedFor: null, // the connection the last accepted probe was asked for
  savedKey: '',
  timer: null,
  typingTimer: null,
};

function resetGuide() {
  stopGuide();
  Object.assign(G, { screen: 0, seen: new Set(), manualAt: -Infinity, openedAt: 0, last: null, searched: false, searching: false, acceptedFor: null, savedKey: '' });
  $('wz-found').innerHTML = '';
  $('wz-suggest').hidden = true;
  $('wz-ok').hidden = true;
  $('wz-fold').open = false;
  $('wz-progress').style.width = '0%';
  for (const id of ['wz-c-open', 'wz-c-api', 'wz-c-token', 'wz-c-perms']) setCheck(id, '', '');
}

const wizardProg = () => (S.settings.projetor === 'propresenter' ? 'propresenter' : 'holyrics');

// ---- the frame -------------------------------------------------------------------------------

export function goStep(n) {
  W.step = n;
  for (let i = 0; i < 4; i++) $('wz-step-' + i).hidden = i !== n;
  for (const li of $('wz-steps').children) {
    const k = Number(li.dataset.step);
    li.classList.toggle('cur', k === n);
    li.classList.toggle('done', k < n);
  }
  $('wz-pos').textContent = String(n + 1);
  $('wz-back').hidden = n === 0;
  mainButton(n === 3 ? 'Concluir e ligar' : 'Continuar');
  if (n === 1) steps.enterAudio();
  else api.stop_preview().catch(() => {});
  if (n === 2) steps.drawMoments();
  if (n === 3) steps.drawLast();
  if (n === 0) showProgram(wizardProg());
  else stopGuide();
}

export function openWizard() {
  hooks.stopAudioTest(); // the settings' test hands the input over to the wizard
  $('wz-token').value = String(S.settings.token ?? '');
  $('wz-host').value = S.settings.host || '127.0.0.1';
  $('wz-port').value = S.settings.port ? String(S.settings.port) : String(DEFAULT_PORT);
  $('wz-pp-result').className = 'result';
  $('wz-pp-result').innerHTML = '';
  resetGuide();
  W.accepted = false;
  steps.resetForOpening();
  $('wz-skip').hidden = false;
  $('wizard').hidden = false;
  W.open = true;
  goStep(0);
}

export function closeWizard() {
  stopGuide();
  api.stop_preview().catch(() => {});
  $('wizard').hidden = true;
  W.open = false;
}

async function skip() {
  await save({ onboarded: true });
  closeWizard();
}

async function onMain() {
  if (W.step === 0) {
    if (await connectionDone()) goStep(1);
  } else if (W.step === 1) {
    if (await steps.audioDone()) goStep(2);
  } else if (W.step === 2) {
    await steps.momentsDone();
    goStep(3);
  } else {
    await steps.finish(closeWizard);
  }
}

// ---- step 1: the program ---------------------------------------------------------------------

function showProgram(prog) {
  for (const b of $('wz-prog').querySelectorAll('button')) b.classList.toggle('sel', b.dataset.prog === prog);
  const pp = prog === 'propresenter';
  $('wz-conn-title').textContent = pp ? 'Conectar ao ProPresenter' : 'Conectar ao Holyrics';
  $('wz-side-prog').textContent = pp ? 'ProPresenter' : 'Holyrics';
  $('wz-pp').hidden = !pp;
  $('wz-hol').hidden = pp;
  if (pp) stopGuide();
  else startGuide();
}

async function chooseProgram(prog) {
  if (prog === wizardProg()) return;
  await save({ projetor: prog });
  if (W.open && W.step === 0) showProgram(prog);
}

async function findProPresenter() {
  const b = $('wz-pp-find');
  b.disabled = true;
  b.textContent = 'Procurando…';
  let r;
  try {
    r = await api.propresenter_discover('');
  } catch {
    r = null;
  }
  b.disabled = false;
  b.textContent = 'Procurar o ProPresenter';
  const box = $('wz-pp-result');
  if (r && r.found === true) {
    await save({ projetor: 'propresenter', host: String(r.host ?? ''), port: String(r.port ?? '') });
    box.className = 'result note-box ok';
    box.innerHTML = `<b>Achei o ProPresenter</b> na porta <b>${esc(r.port)}</b> e já salvei. Pode continuar.`;
  } else {
    box.className = 'result note-box err';
    box.innerHTML = '<b>Não achei o ProPresenter neste computador.</b> Confira se ele está aberto e se <b>Configurações › Rede › Ativar rede</b> está ligado. Você pode continuar e ajustar depois em Configurações › Programa de projeção.';
  }
}

// ---- the guide's pictures ------------------------------------------------------------------------

export function chipsHtml(missing) {
  const names = Array.isArray(S.boot && S.boot.permissions) ? S.boot.permissions : [];
  return names.map((n) => {
    const mark = Array.isArray(missing) ? (missing.includes(n) ? ' missing' : ' granted') : '';
    return `<button type="button" class="action-chip${mark}" title="Copiar o nome" data-name="${esc(n)}">${esc(n)}</button>`;
  }).join('');
}

function drawExtra(missing) {
  writeHtml($('wz-extra'), G.screen === PERMISSIONS_SCREEN
    ? `<span>Clique num nome para copiar:</span><span class="chips">${chipsHtml(missing)}</span>`
    : '');
}

function showScreen(k) {
  G.screen = k;
  G.seen.add(k);
  const [file, caption] = SCREENS[k];
  const img = $('wz-pic');
  img.src = `img/holyrics/${file}.svg`;
  img.alt = `Tela ${k + 1}`;
  img.classList.remove('fade');
  void img.offsetWidth; // restarts the fade-in
  img.classList.add('fade');
  $('wz-cap-n').textContent = String(k + 1);
  $('wz-cap').innerHTML = caption;
  const r = G.last;
  drawExtra(r && r.token === 'ok' ? r.missing : undefined);
  $('wz-dots').innerHTML = SCREENS.map((_, i) => `<button type="button" class="dot-btn${i === k ? ' cur' : ''}${G.seen.has(i) ? ' seen' : ''}" title="Tela ${i + 1}" data-i="${i}"></button>`).join('');
  $('wz-prev').disabled = k === 0;
  $('wz-next-screen').disabled = k === SCREENS.length - 1;
  $('wz-count').textContent = `tela ${k + 1} de ${SCREENS.length}`;
}

function navigate(k) {
  if (k < 0 || k >= SCREENS.length) return;
  G.manualAt = Date.now();
  showScreen(k);
}

async function copyName(name) {
  try {
    await navigator.clipboard.writeText(name);
  } catch {
    return;
  }
  toast(`${name} copiado. Cole na busca do Holyrics.`, 'ok');
}

// ---- probing ------------------------------------------------------------------------------------------

function startGuide() {
  if (G.running) return;
  G.running = true;
  G.openedAt = Date.now();
  showScreen(G.screen);
  probe();
  G.timer = setInterval(probe, PROBE_EVERY_MS);
}

function stopGuide() {
  G.running = false;
  clearInterval(G.timer);
  clearTimeout(G.typingTimer);
  G.timer = null;
  G.typingTimer = null;
}

function probeSoon() {
  clearTimeout(G.typingTimer);
  G.typingTimer = setTimeout(() => {
    G.typingTimer = null;
    if (G.running) probe();
  }, TYPING_PAUSE_MS);
}

// The connection the fields show, as a probe asks for it.
const shownConnection = () => ({ host: $('wz-host').value.trim(), port: $('wz-port').value, token: $('wz-token').value.trim() });
const sameConnection = (a, b) => !!a && a.host === b.host && a.port.trim() === b.port.trim() && a.token === b.token;

// The port found elsewhere waits while the operator types a port: put in the field
// then, the digits still to come would be appended to it.
const typingPort = (asked) => document.activeElement === $('wz-port') || $('wz-port').value !== asked;

// One probe; a probe already under way stands for it.
export function probe() {
  if (G.probing) return G.probing;
  G.probing = (async () => {
    try {
      const asked = shownConnection();
      const r = await api.holyrics_probe(asked.host, asked.port, asked.token);
      if (!r || typeof r !== 'object') return;
      if (r.found_port !== null && r.found_port !== undefined && String(r.found_port) !== $('wz-port').value.trim() && !typingPort(asked.port)) {
        $('wz-port').value = String(r.found_port);
        toast(`O API Server está na porta ${r.found_port}. Já ajustei aqui.`, 'ok');
      }
      if (W.open && W.step === 0 && G.running) await drawProbe(r, asked);
    } catch {
      // the checklist keeps the last result received
    } finally {
      G.probing = null;
    }
  })();
  return G.probing;
}

// Each probe draws the checklist again; only what changed is written, so an unchanged
// check costs the page no new layout or paint.
function setCheck(id, state, html, chips = '') {
  const el = $(id);
  const cls = 'check' + (state ? ' ' + state : '');
  if (el.className !== cls) el.className = cls;
  writeHtml(el.querySelector('.ck-text'), html);
  const box = el.querySelector('.ck-chips');
  if (box) writeHtml(box, chips);
}

function writeHtml(el, html) {
  if (el.dataset.html === html) return;
  el.innerHTML = html;
  el.dataset.html = html;
}

// The token check whose answer could not be read: the token was not judged.
const UNREAD_TOKEN_CHECK = {
  lenta: () => 'O Holyrics começou a responder sobre o token, mas devagar demais: a resposta não chegou inteira a tempo. Confira se o computador dele e a rede não estão sobrecarregados.',
  grande: () => 'O Holyrics mandou uma resposta grande demais ao conferir o token: o Sambriquel não lê uma resposta desse tamanho.',
  erro: (r) => `O Holyrics respondeu com erro ao conferir o token: ${esc(r.erro ?? '')}`,
};

function drawChecks(r, tokenOk, complete) {
  const portField = esc($('wz-port').value.trim());
  if (r.running === null || r.running === undefined) setCheck('wz-c-open', 'done', 'Em outro computador, no endereço informado.');
  else if (r.running === true) setCheck('wz-c-open', 'done', 'Aberto neste computador.');
  else setCheck('wz-c-open', 'wait', 'Abra o Holyrics neste computador.');

  const asked = r.port !== null && r.port !== undefined ? esc(r.port) : portField;
  if (!r.api && r.other_program) {
    setCheck('wz-c-api', 'fail', `A porta ${asked} é de outro programa, não do Holyrics (o vMix usa a 8088). Em <b>Holyrics em outro computador ou em outra porta</b>, use a porta do API Server do Holyrics (normalmente 8091).`);
  } else if (!r.api && r.resposta === 'lenta') {
    setCheck('wz-c-api', 'fail', `A porta ${asked} começou a responder, mas devagar demais: a resposta não chegou inteira a tempo. Confira se o computador do Holyrics e a rede não estão sobrecarregados.`);
  } else if (r.api) setCheck('wz-c-api', 'done', `Respondendo na porta ${portField}.`);
  else if (r.running === false) setCheck('wz-c-api', 'wait', 'Esperando o Holyrics abrir.');
  else setCheck('wz-c-api', 'wait', 'Marque <b>Ativado</b> em API Server – Local.');

  if (!r.api) setCheck('wz-c-token', '', 'Depois de ativar a API.');
  else if (r.token === 'empty') setCheck('wz-c-token', 'wait', 'Crie o token e cole no campo abaixo.');
  else if (Object.hasOwn(UNREAD_TOKEN_CHECK, r.resposta ?? '')) setCheck('wz-c-token', 'fail', UNREAD_TOKEN_CHECK[r.resposta](r));
  else if (r.token === 'invalid') setCheck('wz-c-token', 'fail', 'O Holyrics não reconheceu este token. Copie de novo pelo ícone ao lado de Token.');
  else if (r.token === 'ok') setCheck('wz-c-token', 'done', 'Token válido.');
  else setCheck('wz-c-token', 'wait', 'Conferindo…');

  const missing = Array.isArray(r.missing) ? r.missing : [];
  const n = Array.isArray(r.required) ? r.required.length : 0;
  if (!tokenOk) setCheck('wz-c-perms', '', 'Depois do token.');
  else if (complete) setCheck('wz-c-perms', 'done', `As ${n} ações estão liberadas.`);
  else setCheck('wz-c-perms', 'wait', `Faltam ${missing.length} de ${n}. Marque a coluna <b>Local</b> de:`, missing.map((m) => `<button type="button" class="action-chip missing" title="Copiar o nome" data-name="${esc(m)}">${esc(m)}</button>`).join(''));
}

function follow(r, tokenOk, complete) {
  if (Date.now() - G.manualAt < MANUAL_HOLD_MS) return;
  let target = G.screen;
  if (complete) target = COPY_SCREEN;
  else if (tokenOk) target = PERMISSIONS_SCREEN;
  else if (r.api) target = Math.max(TOKENS_SCREEN, G.screen);
  if (target !== G.screen) showScreen(target);
}

async function drawProbe(r, asked) {
  G.last = r;
  const tokenOk = r.token === 'ok';
  const missing = Array.isArray(r.missing) ? r.missing : [];
  const complete = tokenOk && missing.length === 0;
  if (r.running === false && !r.api && !G.searched && Date.now() - G.openedAt > AUTO_SEARCH_AFTER_MS) search(true);
  drawChecks(r, tokenOk, complete);
  const score = [r.running !== false, !!r.api, tokenOk, complete].filter(Boolean).length;
  $('wz-progress').style.width = score * 25 + '%';
  $('wz-ok').hidden = !complete;
  const okText = r.presenting ? `Projetando agora: ${r.presenting}.` : 'Tudo certo. Pode continuar.';
  if ($('wz-ok-text').textContent !== okText) $('wz-ok-text').textContent = okText;
  if (W.accepted !== 'skip') W.accepted = complete;
  G.acceptedFor = complete ? asked : null;
  follow(r, tokenOk, complete);
  if (G.screen === PERMISSIONS_SCREEN) drawExtra(tokenOk ? missing : undefined);
  if (complete) await saveWorking(r, asked);
}

// A connection that works is saved at once, even if the operator skips the rest: the
// one the probe found working, and only while the fields still show it (the operator
// may have typed on while the probe was on its way).
async function saveWorking(r, asked) {
  const { token, host, port: typed } = shownConnection();
  const port = typed.trim() ? portOf(typed) : DEFAULT_PORT;
  if (token !== asked.token || host !== asked.host || port !== Number(r.found_port ?? r.port ?? port)) return;
  const key = `${token}|${host}|${port}`;
  if (key === G.savedKey) return;
  G.savedKey = key;
  await save({ token, host: host || '127.0.0.1', port: typed.trim() || DEFAULT_PORT });
  toast('Holyrics conectado.', 'ok');
}

// ---- the network search ---------------------------------------------------------------------------------

function foundButton(h) {
  const text = h.this_pc ? `Este computador · porta ${esc(h.port)}` : `${esc(h.host)} · porta ${esc(h.port)}`;
  return `<button type="button" class="btn tiny" data-host="${esc(h.host)}" data-port="${esc(h.port)}">${text}</button>`;
}

function networkOf(me) {
  const parts = String(me ?? '').split('.');
  return parts.length === 4 ? ` (${parts.slice(0, 3).join('.')}.x)` : '';
}

async function search(auto) {
  if (G.searching) return;
  G.searching = true;
  G.searched = true;
  const b = $('wz-net');
  b.disabled = true;
  b.textContent = 'Procurando na rede…';
  $('wz-found').innerHTML = '';
  try {
    const port = $('wz-port').value.trim() || DEFAULT_PORT;
    const r = (await api.holyrics_discover(port)) || {};
    const found = Array.isArray(r.found) ? r.found : [];
    $('wz-found').innerHTML = found.length
      ? found.map(foundButton).join('')
      : `<span class="hint">Nenhum Holyrics com o API Server ativado nesta rede${networkOf(r.me)}.</span>`;
    const others = found.filter((h) => !h.this_pc);
    if (auto && found.length === 1 && others.length === 1) {
      const h = others[0];
      const box = $('wz-suggest');
      box.innerHTML = `O Holyrics não está aberto neste computador, mas encontrei um na rede em <b>${esc(h.host)}</b>. <button type="button" class="btn tiny primary" data-host="${esc(h.host)}" data-port="${esc(h.port)}">Usar este Holyrics</button>`;
      box.hidden = false;
    }
    if (!auto && found.length === 0) $('wz-fold').open = true;
  } catch {
    // nothing found is shown as nothing found
  } finally {
    b.disabled = false;
    b.textContent = 'Procurar o Holyrics na rede';
    G.searching = false;
  }
}

function useFound(host, port) {
  $('wz-host').value = host;
  $('wz-port').value = port;
  $('wz-suggest').hidden = true;
  if (host !== '127.0.0.1') $('wz-fold').open = true;
  probe();
}

// ---- the main button on step 1 ------------------------------------------------------------------------------

async function connectionDone() {
  if (wizardProg() === 'propresenter') return true;
  const token = $('wz-token').value.trim();
  if (!token) {
    toast('Cole o token do Holyrics para continuar.', 'warn');
    $('wz-token').focus();
    return false;
  }
  const port = $('wz-port').value.trim();
  if (port && portOf(port) === null) {
    toast('Porta inválida. Use um número de 1 a 65535, o mesmo do API Server do Holyrics.', 'warn');
    $('wz-fold').open = true;
    $('wz-port').focus();
    return false;
  }
  await save({ token, host: $('wz-host').value.trim() || '127.0.0.1', port: port || DEFAULT_PORT });
  if (W.accepted === 'skip' || (W.accepted === true && sameConnection(G.acceptedFor, shownConnection()))) return true;
  if (G.probing) await G.probing;
  await probe();
  if (W.accepted === true) return true;
  toast('A conexão falhou. Você pode continuar e corrigir depois em Configurações.', 'warn');
  mainButton('Continuar mesmo assim');
  W.accepted = 'skip';
  return false;
}

// ---- wiring -----------------------------------------------------------------------------------------------------

const guarded = (fn) => (...a) => {
  if (api) fn(...a);
};

export function wire() {
  $('wz-skip').addEventListener('click', guarded(skip));
  $('wz-back').addEventListener('click', () => {
    if (W.step > 0) goStep(W.step - 1);
  });
  $('wz-main').addEventListener('click', guarded(onMain));
  for (const b of $('wz-prog').querySelectorAll('button')) b.addEventListener('click', guarded(() => chooseProgram(b.dataset.prog)));
  $('wz-pp-find').addEventListener('click', guarded(findProPresenter));
  $('wz-prev').addEventListener('click', () => navigate(G.screen - 1));
  $('wz-next-screen').addEventListener('click', () => navigate(G.screen + 1));
  $('wz-dots').addEventListener('click', (e) => {
    const dot = e.target.closest('.dot-btn');
    if (dot) navigate(Number(dot.dataset.i));
  });
  $('wz-token-eye').addEventListener('click', () => {
    const input = $('wz-token');
    const show = input.type === 'password';
    input.type = show ? 'text' : 'password';
    $('wz-token-eye').textContent = show ? 'Ocultar' : 'Mostrar';
  });
  for (const id of ['wz-token', 'wz-host', 'wz-port']) $(id).addEventListener('input', probeSoon);
  $('wz-net').addEventListener('click', guarded(() => search(false)));
  for (const id of ['wz-found', 'wz-suggest']) {
    $(id).addEventListener('click', (e) => {
      const b = e.target.closest('button[data-host]');
      if (b && api) useFound(b.dataset.host, b.dataset.port);
    });
  }
  for (const id of ['wz-extra', 'wz-c-perms']) {
    $(id).addEventListener('click', (e) => {
      const chip = e.target.closest('.action-chip');
      if (chip) copyName(chip.dataset.name);
    });
  }
  steps.wire();
  hooks.openWizard = guarded(openWizard);
}
