// "Ao vivo": status pill, power, the three moments, download notices, the now
// card with its slide strip, manual control and the citation lists.
import { S, $, setText, setHtml, setClass, setHidden, setAttr, esc, progName, followed, musicOn, bibleOn, leadingInt, verseLabel, hhmm } from './state.js';
import { api } from './bridge.js';
import { hooks } from './hooks.js';
import { toast, save, restart, go } from './page.js';
import { PKG_NAME, pkgEntry, pkgMissing, downloadCourse, notHereText, refusedPackages } from './downloads.js';
import * as listening from './listening.js';

const quiet = (p) => p.catch(() => {}); // failures here arrive as events, or not at all

// ---- power --------------------------------------------------------------------

export function setPower(on) {
  S.on = on;
  const b = $('power');
  b.textContent = on ? 'Desligar' : 'Ligar';
  b.classList.toggle('on', on);
  if (!on) {
    S.status = null;
    S.item = null;
    S.readingOff = null;
  }
  drawStatus();
}

function onPowerClick() {
  if (!api) return;
  if (!S.on && progName() === 'Holyrics' && !String(S.settings.token ?? '').trim()) {
    toast('Configure o Holyrics primeiro.', 'warn');
    hooks.openWizard('holyrics');
    return;
  }
  hooks.stopAudioTest();
  quiet(api.power(!S.on));
}

// ---- head: pill, mode switch ----------------------------------------------------

// The program's state beside its name when it does not answer as it should: a reply that
// began and did not finish in time comes from a program that is there, only slow.
const offState = () => (S.problem && S.problem.lenta === true ? 'respondendo devagar' : 'desconectado');

function pill() {
  const st = S.status;
  const mode = String(st?.mode ?? '');
  if (!S.on) return ['Desligado', ''];
  if (!st) return ['Conectando…', 'amber'];
  if (st.holyrics !== 'ok') return [`${progName()} ${offState()}`, 'red'];
  if (mode === 'PAUSADO (sem voz)') return ['Pausado: ninguém cantando', ''];
  if (mode.startsWith('MANUAL')) return ['Manual: reconhecimento fora do ar', 'red'];
  if (mode === 'PAUSADO') return ['Automático pausado', 'amber'];
  if (!st.song && readingOff()) return ['Leitura sem acompanhar', 'amber'];
  if (!st.song && st.pregacao === 'ouvindo') return ['Ouvindo a pregação', 'accent'];
  if (!st.song) return ['Aguardando música', ''];
  if (mode === 'só observando') return ['Observando', 'amber'];
  return ['Ouvindo', 'accent'];
}

function drawPill() {
  const [text, colour] = pill();
  const el = $('pill');
  setText(el, text);
  setClass(el, 'pill' + (colour ? ' ' + colour : ''));
}

function drawConnections() {
  const st = S.status;
  const prog = progName();
  const progDot = $('conn-prog-dot');
  const asrDot = $('conn-asr-dot');
  if (!S.on) {
    setText($('conn-prog'), prog);
    setClass(progDot, 'dot');
    setText($('conn-asr'), 'Reconhecimento em espera');
    setClass(asrDot, 'dot');
    return;
  }
  const ok = st?.holyrics === 'ok';
  setText($('conn-prog'), `${prog} ${ok ? 'conectado' : offState()}`);
  setClass(progDot, 'dot ' + (ok ? 'accent' : 'red'));
  const manual = String(st?.mode ?? '').startsWith('MANUAL');
  const hearing = !manual && st?.listening === true;
  setText($('conn-asr'), manual ? 'Reconhecimento fora' : hearing ? 'Reconhecendo a voz' : 'Reconhecimento em espera');
  setClass(asrDot, 'dot' + (manual ? ' red' : hearing ? ' accent' : ''));
}

export function drawModeControls() {
  const live = S.settings.live === true;
  $('mode-live').classList.toggle('sel', live);
  $('mode-watch').classList.toggle('sel', !live);
  const ensaio = S.settings.ensaio === true;
  $('mode-culto').classList.toggle('sel', !ensaio);
  $('mode-ensaio').classList.toggle('sel', ensaio);
}

async function setLive(live) {
  await save({ live });
  hooks.setLiveToggle(live);
  if (live) toast(`Passando os slides no ${progName()}.`, 'ok');
  else toast(`Só observando, sem mexer no ${progName()}.`, 'warn');
}

// ---- moments -----------------------------------------------------------------------

const megabytes = (bytes) => Math.round(Number(bytes || 0) / 1e6);

// Short and long texts of a data package that is still missing; `retry` when asking for
// the download again can change the outcome.
export function downloadTexts(pkg) {
  const m = pkgEntry(pkg);
  const name = PKG_NAME[pkg];
  const course = downloadCourse(pkg);
  if (course === 'recusado') {
    return { failed: true, retry: false, refused: true, short: 'Não funciona nesta instalação', long: notHereText([pkg]) };
  }
  if (course === 'falhou') {
    return { failed: true, retry: true, short: 'Não consegui baixar os arquivos', long: `Não consegui baixar os arquivos para ${name}. Confira a internet deste computador.` };
  }
  if (m.estado === 'erro') { // an attempt failed, and the next one comes by itself
    return { failed: true, retry: false, short: 'Não consegui baixar os arquivos', long: `Não consegui baixar os arquivos para ${name}. Confira a internet deste computador; ele tenta de novo sozinho.` };
  }
  if (m.estado === 'baixando' && Number(m.total) > 0) {
    const x = megabytes(m.baixado);
    const y = megabytes(m.total);
    return { failed: false, retry: false, short: `Preparando: baixando ${x} de ${y} MB`, long: `Preparando ${name}: baixando ${x} de ${y} MB (só na primeira vez).` };
  }
  return { failed: false, retry: false, short: 'Preparando…', long: `Preparando ${name}…` };
}

function setLook(card, looks) {
  for (const k of ['off', 'current', 'error', 'listening']) card.classList.toggle(k, !!looks[k]);
}

function preachState() {
  if (!bibleOn()) return 'desligada';
  if (S.status && S.status.pregacao) return S.status.pregacao;
  return S.on ? 'carregando' : 'parado';
}

const PREACH_LINES = {
  ouvindo: 'Ouvindo a pregação',
  cantando: 'Em espera: estão cantando',
  leitura: 'Em espera: leitura da Bíblia',
  pausada: 'Pausada',
  carregando: 'Preparando…',
  desligada: 'Desligado',
  parado: 'Avisa quando citam um versículo, para projetar',
};

// A moment switched off whose files cannot come on this installation says so beside the
// switch: switching it on would not make it work.
const offLine = (pkg) => (refusedPackages().includes(pkg) ? 'Desligado · não funciona nesta instalação' : 'Desligado');

function drawLouvor(item) {
  const on = musicOn();
  const song = item && !item.leitura;
  setLook($('m-louvor'), { off: !on, current: on && song });
  let line;
  if (!on) line = 'Desligado';
  else if (!S.on) line = 'Passa a letra ouvindo quem canta';
  else if (song) line = 'Ouvindo · ' + item.name;
  else line = 'Esperando uma música no projetor';
  setText($('m-louvor-line'), line);
  setAttr($('sw-louvor'), 'aria-checked', String(on));
}

function drawLeitura(item) {
  const on = bibleOn();
  const missing = on && pkgMissing('leitura');
  const failed = missing && pkgEntry('leitura').estado === 'erro';
  const reading = item && item.leitura;
  const off = on && S.on && !item ? readingOff() : null;
  setLook($('m-leitura'), { off: !on, error: on && (failed || !!off), current: on && !failed && reading });
  let line;
  if (!on) line = offLine('leitura');
  else if (off) line = off.name + ' · sem acompanhar';
  else if (missing) line = downloadTexts('leitura').short;
  else if (!S.on) line = 'Passa os versículos ouvindo quem lê';
  else if (reading) line = item.name + (S.bibleVersion ? ' · ' + S.bibleVersion : '');
  else line = 'Esperando uma leitura no projetor';
  setText($('m-leitura-line'), line);
  setAttr($('sw-leitura'), 'aria-checked', String(on));
}

function drawPregacao(item) {
  const on = bibleOn();
  const state = preachState();
  const missing = on && pkgMissing('citacao');
  const downloading = missing && pkgEntry('citacao').estado !== 'erro';
  // A failed download is the reason the preaching cannot start: it shows until a retry.
  const failed = missing && !downloading;
  const errorText = failed ? downloadTexts('citacao').short : !downloading && S.status && S.status.pregacao_erro ? String(S.status.pregacao_erro) : '';
  const hearing = on && S.on && state === 'ouvindo';
  setLook($('m-pregacao'), { off: !on, listening: hearing, current: hearing && !item, error: on && !!errorText });
  let line;
  if (!on) line = offLine('citacao');
  else if (downloading && (state === 'sem_modelo' || !S.on)) line = downloadTexts('citacao').short;
  else if (errorText) line = errorText;
  else if (state === 'sem_modelo') line = 'Preparando…';
  else line = PREACH_LINES[state] ?? 'Preparando…';
  if (hearing && S.citations.length) line += ' · última: ' + S.citations[0].referencia;
  setText($('m-pregacao-line'), line);
}

export function drawMoments() {
  const item = followed();
  drawLouvor(item);
  drawLeitura(item);
  drawPregacao(item);
  const ensaioFoot = $('m-louvor').querySelector('.moment-foot');
  setHidden(ensaioFoot, !musicOn());
}

async function toggleMoment(key) {
  const next = !(S.settings[key] !== false);
  const other = key === 'modo_musica' ? 'modo_biblia' : 'modo_musica';
  if (!next && S.settings[other] === false) {
    toast('Deixe pelo menos um ligado: Louvor ou Leitura e pregação.', 'warn');
    return;
  }
  await save({ [key]: next });
  if (key === 'modo_musica') {
    toast(next ? 'Acompanhando as músicas.' : 'Músicas desligadas: ele não passa a letra das músicas.', 'ok');
  } else {
    toast(next ? 'Acompanhando a leitura da Bíblia, verso a verso.' : 'Bíblia e pregação desligadas.', 'ok');
  }
  await restart();
}

async function setEnsaio(ensaio) {
  if ((S.settings.ensaio === true) === ensaio) return;
  await save({ ensaio });
  if (!ensaio) listening.hideEnsaioWarning();
  toast(ensaio ? 'Modo Ensaio: ele acompanha quando a banda repete, volta ou pula partes.' : 'Modo Culto: segue a ordem da letra e só pula com mais certeza.', 'ok');
}

// ---- notices under the moments -----------------------------------------------------

export function drawNotices() {
  const notice = $('download-notice');
  const parts = [];
  if (bibleOn()) {
    for (const pkg of ['leitura', 'citacao']) if (pkgMissing(pkg)) parts.push({ pkg, ...downloadTexts(pkg) });
  }
  const failures = parts.filter((p) => p.failed);
  const shown = failures.length ? failures : parts;
  // Packages that cannot come are said in one sentence: the reason and the remedy are one.
  const refused = shown.filter((p) => p.refused).map((p) => p.pkg);
  const texts = shown.filter((p) => !p.refused).map((p) => p.long);
  if (refused.length) texts.push(notHereText(refused));
  setHidden(notice, shown.length === 0);
  setText($('download-text'), texts.join(' · '));
  setHidden($('download-retry'), !failures.some((p) => p.retry));
  const perm = $('perm-notice');
  setText(perm, S.permText);
  setHidden(perm, !S.permText);
}

let lastDownloadDraw = 0;
let downloadTimer = null;

function drawDownloads() {
  lastDownloadDraw = Date.now();
  drawMoments();
  drawNotices();
}

// Progress events come fast: redraw at most every 700 ms, with the latest numbers.
export function downloadProgress(estado) {
  if (estado !== 'baixando') {
    drawDownloads();
    return;
  }
  const wait = 700 - (Date.now() - lastDownloadDraw);
  if (wait <= 0) {
    drawDownloads();
  } else if (!downloadTimer) {
    downloadTimer = setTimeout(() => {
      downloadTimer = null;
      drawDownloads();
    }, wait);
  }
}

// Only a download that gave up starts again; files that cannot be checked stay refused.
function retryDownloads() {
  const modelos = { ...(S.settings.modelos || {}) };
  for (const pkg of ['leitura', 'citacao']) {
    if (downloadCourse(pkg) === 'falhou') modelos[pkg] = { ...modelos[pkg], estado: 'baixando' };
  }
  S.settings.modelos = modelos;
  drawDownloads();
  quiet(api.baixar_modelos());
}

export function permissionText(p) {
  const faltam = Array.isArray(p.faltam) ? p.faltam : [];
  if (!faltam.length) return '';
  const names = faltam.join(', ');
  if (p.pedido === 'denied') return `O Holyrics recusou: ${names}. Libere em Arquivo › Configurações › API Server › gerenciar permissões.`;
  return `No Holyrics, clique em Permitir no pedido do Sambriquel (${names}).`;
}

// ---- a reading on screen that is not followed ------------------------------------------

// The session retries a failed item every 30 s and says so with `troca_musica`; a
// reading not seen again for this long has left the screen.
const READING_OFF_MS = 45000;
// The session reports a repeated failure of the same reading at most once in this long.
const FAILURE_KEPT_MS = 600000;

// A reading without its files: whether they are coming is the download's to say.
function filesMissingWhy() {
  const course = downloadCourse('leitura');
  if (course === 'recusado') return notHereText(['leitura']);
  if (course === 'falhou') return 'Não consegui baixar os arquivos da leitura da Bíblia: confira a internet deste computador e toque em "Tentar de novo".';
  return 'Os arquivos da leitura da Bíblia ainda não estão neste computador.';
}

// Why a reading is not followed, by the `motivo` of `leitura_falhou`.
const READING_OFF_WHY = {
  versao_sem_texto: 'O Sambriquel não tem o texto da versão da Bíblia que está no Holyrics.',
  sem_arquivos: filesMissingWhy,
  sem_texto_no_arquivo: 'O texto desta passagem não está na Bíblia deste computador.',
  referencia: 'Não reconheci a referência desta leitura.',
  permissao: 'Falta liberar no Holyrics as ações da Bíblia que o Sambriquel usa.',
  outro: 'Não consegui acompanhar esta leitura; os detalhes ficam no log do Sambriquel.',
};

function readingOffWhy(off) {
  const motivo = off.motivo === 'sem_texto_no_arquivo' && !off.pronto ? 'sem_arquivos' : off.motivo;
  const why = Object.hasOwn(READING_OFF_WHY, motivo) ? READING_OFF_WHY[motivo] : READING_OFF_WHY.outro;
  return typeof why === 'function' ? why() : why;
}

// A reading on screen that is not followed, or null.
export function readingOff() {
  const off = S.readingOff;
  return S.on && off && Date.now() < off.until ? off : null;
}

let readingOffTimer = null;

function showReadingOff(name, failure, ms = READING_OFF_MS) {
  S.readingOff = { name, motivo: failure.motivo, pronto: failure.pronto, until: Date.now() + ms };
  clearTimeout(readingOffTimer);
  readingOffTimer = setTimeout(drawStatus, ms + 50);
}

// `troca_musica`: the session saw a new item projected. A reading that failed before
// (and is not reported again) shows again.
export function itemProjected(p) {
  const name = String(p.nome ?? '');
  S.projected = { name, at: Date.now() };
  const failure = S.failedReadings[name];
  if (failure && Date.now() - failure.at < FAILURE_KEPT_MS) showReadingOff(name, failure);
  else if (S.readingOff && S.readingOff.name !== name) S.readingOff = null;
  drawStatus();
}

// A failure older than the session's own memory of it no longer shows: it is let go, so
// a long day of readings keeps only the recent ones.
function forgetOldFailures(now) {
  for (const [name, f] of Object.entries(S.failedReadings)) {
    if (now - f.at >= FAILURE_KEPT_MS) delete S.failedReadings[name];
  }
}

// `leitura_falhou`: the reading just projected cannot be followed.
export function readingFailed(p) {
  const name = S.projected ? S.projected.name : '';
  const failure = { motivo: String(p.motivo ?? 'outro'), pronto: p.pronto === true, at: Date.now() };
  forgetOldFailures(failure.at);
  S.failedReadings[name] = failure;
  showReadingOff(name, failure);
  drawStatus();
}

export function clearReadingOff() {
  S.readingOff = null;
}

// ---- the state a page finds when it (re)loads ---------------------------------------------

// The followed item of a `song_start`.
export function itemOf(p) {
  return { name: p.name ?? '', slides: Array.isArray(p.slides) ? p.slides : [], leitura: !!p.leitura };
}

const isObject = (v) => !!v && typeof v === 'object';

// The bootstrap's `running` and `ao_vivo`: the live state as the events sent so far left it.
export function restore(on, aoVivo) {
  const v = isObject(aoVivo) ? aoVivo : {};
  const now = Date.now();
  S.status = isObject(v.status) ? v.status : null;
  S.item = isObject(v.item) ? itemOf(v.item) : null;
  S.problem = isObject(v.problema) ? v.problema : null;
  if (isObject(v.versao)) S.bibleVersion = v.versao.versao ?? '';
  if (isObject(v.permissao)) S.permText = permissionText(v.permissao);
  for (const [name, f] of Object.entries(isObject(v.falhas) ? v.falhas : {})) {
    if (isObject(f)) S.failedReadings[name] = { motivo: String(f.motivo ?? 'outro'), pronto: f.pronto === true, at: now - Number(f.ha_ms || 0) };
  }
  forgetOldFailures(now);
  S.readingOff = null;
  if (isObject(v.projetado) && typeof v.projetado.nome === 'string') {
    const name = v.projetado.nome;
    S.projected = { name, at: now - Number(v.projetado.ha_ms || 0) };
    const failure = S.failedReadings[name];
    const left = READING_OFF_MS - (now - S.projected.at);
    if (!S.item && failure && now - failure.at < FAILURE_KEPT_MS && left > 0) showReadingOff(name, failure, left);
  }
  setPower(on);
}

// ---- now card: idle face --------------------------------------------------------------

const LOCAL_HOSTS = ['', '127.0.0.1', 'localhost', '::1'];

const HELP_BUTTONS = {
  retry: 'Tentar de novo',
  config: 'Conferir a conexão',
  logs: 'Abrir o log',
  open: 'Abrir Holyrics',
};

// What to tell the operator when the presentation program does not answer.
export function unreachableHelp() {
  const kind = S.problem ? S.problem.kind : 'offline';
  const location = S.problem ? `${esc(S.problem.host)}:${esc(S.problem.port)}` : '';
  const host = String((S.problem ? S.problem.host : S.settings.host) ?? '').trim();
  // The engine knows this computer's addresses, however typed; before its first report the
  // usual spellings do.
  const local = typeof S.problem?.local === 'boolean' ? S.problem.local : LOCAL_HOSTS.includes(host);
  if (kind === 'api' && S.problem && S.problem.grande === true) return { title: `O ${progName()} mandou uma resposta grande demais`, text: 'O Sambriquel não lê uma resposta desse tamanho. Ele tenta de novo sozinho; os detalhes ficam no log do Sambriquel.', buttons: ['retry', 'logs'] };
  if (S.problem && S.problem.lenta === true) return { title: `O ${progName()} está respondendo devagar demais`, text: `Ele começou a responder, mas a resposta não chegou inteira a tempo. Confira se o computador do ${progName()} e a rede não estão sobrecarregados. O Sambriquel tenta de novo sozinho; os detalhes ficam no log do Sambriquel.`, buttons: ['retry', 'logs'] };
  if (progName() === 'ProPresenter') {
    if (kind === 'api') return { title: 'O ProPresenter respondeu com erro', text: 'Confira se a porta é a de Configurações › Rede do ProPresenter. Os detalhes ficam no log do Sambriquel.', buttons: ['retry', 'config', 'logs'] };
    return { title: 'O ProPresenter não está respondendo', text: `O Sambriquel está procurando o ProPresenter em <b>${location}</b>. Confira se ele está aberto e se <b>Configurações › Rede › Ativar rede</b> está ligado. Ele tenta de novo sozinho.`, buttons: ['retry', 'config'] };
  }
  switch (kind) {
    case 'token': return { title: 'O Holyrics recusou o token', text: 'Copie o token de novo no API Server do Holyrics e cole na conexão do Sambriquel.', buttons: ['config', 'retry'] };
    case 'permission': return { title: 'Falta liberar ações no Holyrics', text: 'No API Server do Holyrics, marque a coluna <b>Local</b> das ações que o Sambriquel usa. A conexão mostra quais faltam.', buttons: ['config', 'retry'] };
    case 'api': return { title: 'O Holyrics respondeu com erro', text: 'Confira se a porta é a do API Server do Holyrics. Os detalhes ficam no log do Sambriquel.', buttons: ['retry', 'logs'] };
    default:
      if (!local) return { title: 'Sem conexão com o Holyrics do outro computador', text: `O Sambriquel está procurando o Holyrics em <b>${location}</b>. Nesse computador, confira se o Holyrics está aberto e o API Server ativado, e se os dois estão na mesma rede. Ele tenta de novo sozinho.`, buttons: ['retry', 'config'] };
      return { title: 'O Holyrics não está respondendo', text: 'Abra o Holyrics neste computador e confira se o API Server está ativado. O Sambriquel tenta de novo sozinho.', buttons: ['open', 'retry', 'config'] };
  }
}

async function openHolyrics() {
  let r = null;
  try {
    r = await api.open_holyrics();
  } catch {
    r = null;
  }
  if (r && r.ok === true) {
    toast('Abrindo o Holyrics. O Sambriquel conecta quando a API responder.', 'ok');
    setTimeout(() => quiet(api.command('retry_holyrics')), 4000);
  } else {
    toast('Não achei o Holyrics entre os aplicativos instalados. Abra o Holyrics pelo menu de aplicativos.', 'warn');
  }
}

const HELP_ACTIONS = {
  ligar: () => $('power').click(),
  retry: () => {
    quiet(api.command('retry_holyrics'));
    toast(`Tentando falar com o ${progName()} de novo…`);
  },
  config: () => (progName() === 'ProPresenter' ? go('settings') : hooks.openWizard('holyrics')),
  logs: () => quiet(api.open_logs()),
  open: openHolyrics,
};

function drawIdleButtons(list) {
  const box = $('idle-buttons');
  const key = list.join(',');
  if (box.dataset.key === key) return;
  box.dataset.key = key;
  box.innerHTML = '';
  list.forEach((what, i) => {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'btn' + (i === 0 ? ' primary' : ' ghost');
    b.textContent = what === 'ligar' ? 'Ligar' : HELP_BUTTONS[what];
    b.addEventListener('click', HELP_ACTIONS[what]);
    box.append(b);
  });
}

function drawIdle() {
  const st = S.status;
  const unreachable = S.on && st && st.holyrics !== 'ok' && st.holyrics !== 'conectando';
  const help = unreachable ? unreachableHelp() : null;
  const preaching = S.on && st && st.pregacao === 'ouvindo' && !readingOff();
  const prog = esc(progName());
  let title;
  let text;
  if (!S.on) {
    title = 'O louvor acontece.<br><em>A letra acompanha.</em>';
    text = `Clique em <b>Ligar</b> e projete uma música ou uma leitura da Bíblia no ${prog}. O Sambriquel começa a ouvir quando o texto aparece.`;
  } else if (help) {
    title = esc(help.title);
    text = help.text;
  } else if (readingOff()) {
    const off = readingOff();
    title = 'Leitura na tela: ' + esc(off.name);
    text = `${readingOffWhy(off)} Passe os versículos pelo ${prog}, como de costume.`;
  } else if (preaching) {
    title = 'Ouvindo a pregação';
    text = 'Fora do louvor e da leitura, ele ouve a pregação. Projete uma música ou uma leitura e ele passa a acompanhar.';
  } else {
    title = 'Aguardando uma música';
    text = `Projete uma música no ${prog}. O Sambriquel lê a letra e começa a ouvir.`;
  }
  setHtml($('idle-title'), title);
  setHtml($('idle-text'), text);
  drawIdleButtons(!S.on ? ['ligar'] : help ? help.buttons : []);
  setHidden($('preach-panel'), !preaching);
  return preaching;
}

// ---- now card: followed item ---------------------------------------------------------

function stripKey(item) {
  return item.name + '\u0000' + item.slides.length;
}

function buildStrip(item) {
  const strip = $('strip');
  strip.innerHTML = '';
  const seen = new Set();
  for (const s of item.slides) {
    const chip = document.createElement('button');
    chip.type = 'button';
    chip.tabIndex = -1;
    chip.className = 'chip';
    chip.dataset.n = String(s.n);
    chip.textContent = s.rotulo ? verseLabel(s.rotulo) : String(s.n);
    const text = String(s.text ?? '');
    chip.title = text.trim() ? text.replace(/\r?\n/g, ' / ') : 'vazio';
    const norm = text.trim().toLowerCase();
    if (norm && seen.has(norm)) chip.classList.add('rep');
    if (norm) seen.add(norm);
    strip.append(chip);
  }
  strip.dataset.key = stripKey(item);
  strip.dataset.cur = '';
}

function drawStrip(item, slideNo) {
  const strip = $('strip');
  if (strip.dataset.key !== stripKey(item)) buildStrip(item);
  const idx = item.slides.findIndex((s) => s.n === slideNo);
  const chips = strip.children;
  for (let i = 0; i < chips.length; i++) {
    chips[i].classList.toggle('done', idx >= 0 && i < idx);
    chips[i].classList.toggle('cur', i === idx);
  }
  if (strip.dataset.cur !== String(slideNo) && idx >= 0) {
    strip.dataset.cur = String(slideNo);
    const chip = chips[idx];
    strip.scrollTo({ left: chip.offsetLeft - strip.clientWidth / 2, behavior: 'smooth' });
  }
}

function countHtml(item, slideNo, cur) {
  if (!slideNo) return '';
  if (item.leitura) {
    const label = cur ? cur.rotulo || cur.n : slideNo;
    const lastSlide = item.slides[item.slides.length - 1];
    const lastNo = lastSlide ? leadingInt(lastSlide.rotulo) : NaN;
    const last = Number.isNaN(lastNo) ? item.slides.length : lastNo;
    return `Versículo <b>${esc(label)}</b> de ${esc(last)}`;
  }
  return `Slide <b>${esc(slideNo)}</b> de ${item.slides.length}`;
}

function drawFollowed(item) {
  const slideNo = S.status.slide;
  const cur = item.slides.find((s) => s.n === slideNo);
  // The status comes several times a second with the same slide: text written again, even
  // the same, is laid out and painted again.
  setText($('now-name'), item.name);
  setHtml($('now-count'), countHtml(item, slideNo, cur));
  const text = cur && String(cur.text ?? '').trim() ? String(cur.text) : slideNo === 1 ? item.name : '(slide vazio)';
  setText($('now-text'), text);
  const next = item.slides.find((s) => s.n === slideNo + 1);
  setText($('now-next'), next && String(next.text ?? '').trim() ? String(next.text) : item.leitura ? '(fim do capítulo)' : '(fim da música)');
  drawStrip(item, slideNo);
}

// ---- citations ----------------------------------------------------------------------------

// The lists show the newest citations only: a long sermon keeps no more than they show.
const CITATIONS_SHOWN = 12;

export function addCitation(p) {
  S.citations = S.citations.filter((c) => !(c.n_livro === p.n_livro && c.cap === p.cap));
  S.citations.unshift({ ...p, hora: hhmm() });
  if (S.citations.length > CITATIONS_SHOWN) S.citations.length = CITATIONS_SHOWN;
}

function projectCitation(button, c) {
  button.disabled = true;
  button.textContent = 'Projetando…';
  quiet(api.call('aviso_acao', { acao: 'projetar', livro: c.n_livro, cap: c.cap, verso: c.verso || 1 }));
}

function drawCitationList(box, emptyHtml) {
  const shown = S.citations;
  const canProject = progName() !== 'ProPresenter';
  const key = (canProject ? 'p|' : 'n|') + shown.map((c) => `${c.referencia}@${c.hora}`).join('|');
  if (box.dataset.key === key) return;
  box.dataset.key = key;
  if (!shown.length) {
    box.innerHTML = emptyHtml;
    return;
  }
  box.innerHTML = shown.map((c) => `<div class="cite"><div class="cite-main"><b>${esc(c.referencia)}</b><span class="cite-text">${esc(c.texto)}</span></div><span class="cite-time">${esc(c.hora)}</span>${canProject ? '<button type="button" class="btn small">Projetar</button>' : ''}</div>`).join('');
  if (!canProject) return;
  box.querySelectorAll('.cite').forEach((row, i) => {
    row.querySelector('button').addEventListener('click', (e) => projectCitation(e.currentTarget, shown[i]));
  });
}

function drawCitations(panelShown) {
  drawCitationList($('preach-list'), '<div class="cite-empty">Nenhuma ainda. Quando citarem um versículo (ex.: <b>Romanos 8, 28</b>), ele aparece aqui e num aviso no canto da tela.</div>');
  drawCitationList($('cites-list'), '');
  setHidden($('cites-card'), !(S.citations.length > 0 && !panelShown));
}

// ---- manual control --------------------------------------------------------------------------

function drawManual() {
  const paused = S.status && S.status.mode === 'PAUSADO';
  $('man-pause').classList.toggle('paused', !!paused);
  setText($('man-pause-text'), paused ? 'Retomar' : 'Pausar');
  setText($('man-pause-icon'), paused ? '\u25B6' : '\u275A\u275A');
}

// ---- the whole status ------------------------------------------------------------------------------

export function drawStatus() {
  drawPill();
  drawConnections();
  drawMoments();
  drawNotices();
  const item = followed();
  const card = $('now-card');
  card.classList.toggle('idle', !item);
  setHidden($('now-idle'), !!item);
  setHidden($('now-follow'), !item);
  let panelShown = false;
  if (item) drawFollowed(item);
  else panelShown = drawIdle();
  drawCitations(panelShown);
  drawManual();
  listening.redraw();
}

export function wire() {
  $('power').addEventListener('click', onPowerClick);
  $('mode-live').addEventListener('click', () => api && setLive(true));
  $('mode-watch').addEventListener('click', () => api && setLive(false));
  $('sw-louvor').addEventListener('click', () => api && toggleMoment('modo_musica'));
  $('sw-leitura').addEventListener('click', () => api && toggleMoment('modo_biblia'));
  $('mode-culto').addEventListener('click', () => api && setEnsaio(false));
  $('mode-ensaio').addEventListener('click', () => api && setEnsaio(true));
  $('download-retry').addEventListener('click', () => api && retryDownloads());
  $('man-prev').addEventListener('click', () => api && quiet(api.command('previous')));
  $('man-pause').addEventListener('click', () => api && quiet(api.command('pause')));
  $('man-next').addEventListener('click', () => api && quiet(api.command('next')));
  hooks.drawLiveControls = () => {
    drawModeControls();
    drawMoments();
    drawNotices();
  };
  hooks.drawLiveStatus = drawStatus;
}
