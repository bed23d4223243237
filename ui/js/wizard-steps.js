// The wizard's last three steps: the audio check (step 2), the moments the
// assistant follows (step 3) and the last choices before switching on (step 4).
import { S, $, isVirtualInput, bibleOn } from './state.js';
import { api, logLine } from './bridge.js';
import { hooks } from './hooks.js';
import { toast, save } from './page.js';
import { check as micCheck } from './mic.js';
import { fillDevices, fillChannels, drawMeters, hideMeters, levelPercent, deviceByLabel, channelCount } from './audio-lists.js';
import { W, mainButton } from './wizard-state.js';
import { PKG_NAME, pkgMissing, downloadCourse } from './downloads.js';

const VOICE_LEVEL = 0.01;
const NOTHING_LEVEL = 0.0004;
const GREEN_AFTER_MS = 1500;
const MAX_GAP_MS = 500;

// Audio step: the source stays across openings; the sound check starts over
// with every device or channel.
const A = { source: null, voiceMs: 0, lastT: 0, peak: 0, silentOk: false };
// Moments and last choices, taken again at every opening.
const M = { musica: null, biblia: null, ensaio: false, live: false, autoStart: false, startup: false };

export function resetForOpening() {
  M.musica = null;
  M.biblia = null;
  M.ensaio = S.settings.ensaio === true;
  M.live = S.settings.live === true;
  M.autoStart = S.settings.auto_start === true;
  M.startup = !!(S.boot && S.boot.startup === true);
}

// ---- kinds of input -----------------------------------------------------------------------

const BUILTIN = /realtek|intel.*smart sound|grupo de microfones|microphone array|matriz de microfones|built-?in|interno|macbook|notebook|laptop/i;
const DESK = /linha|line|usb|interface|mesa|mixer|focusrite|behringer|scarlett|x32|xr18|yamaha/i;

// The default entry fits no source: it is what stays when no listed input fits.
function fits(dev, source) {
  if (!dev) return false;
  if (source === 'out') return isVirtualInput(dev);
  return dev.kind === 'in' && !isVirtualInput(dev);
}

export function inputKind(source, label) {
  const dev = deviceByLabel(label);
  if (source === 'out' || (dev && (dev.kind === 'out' || isVirtualInput(dev)))) return 'out';
  const name = String(dev ? dev.name : '');
  if (!label || (BUILTIN.test(name) && !DESK.test(name))) return 'builtin';
  return 'in';
}

export function verdict(peak) {
  if (peak >= VOICE_LEVEL) return 'ok';
  if (peak > NOTHING_LEVEL) return 'low';
  return 'none';
}

// ---- step 2: audio -----------------------------------------------------------------------------

const TIPS = {
  in: 'Ligue uma saída da mesa (auxiliar ou gravação) na entrada de linha ou na interface de áudio do computador e escolha essa entrada aqui.',
  mic: 'Se a mesa ou a interface aparecer como microfone, é ela mesmo: escolha e peça para alguém cantar. O microfone embutido do notebook ainda não é recomendado.',
};

function outTip() {
  const monitor = 'Escolha aqui o <b>Monitor de …</b> (ou <b>Monitor of …</b>) da saída que toca o som, como os alto-falantes ou a saída do ReaStream/OBS: é o som que ela está tocando. No <b>pavucontrol</b>, na aba <b>Gravação</b>, dá para conferir qual fonte o Sambriquel está usando.';
  if (S.devices.some(isVirtualInput)) return monitor;
  return `<span class="tip-line"><b>O servidor de som não oferece nenhum monitor de saída.</b> Confira se o PulseAudio ou o PipeWire está funcionando e abra o Sambriquel de novo.</span>${monitor}`;
}

export async function enterAudio() {
  micCheck(true);
  try {
    const devices = await api.list_devices();
    S.devices = Array.isArray(devices) ? devices : [];
  } catch {
    // the last list stays
  }
  if (!W.open || W.step !== 1) return;
  const saved = deviceByLabel(S.settings.device);
  const source = A.source || (saved && saved.kind === 'out' ? 'out' : 'in');
  chooseSource(source, S.settings.device ?? '');
}

function chooseSource(source, keep) {
  A.source = source;
  for (const b of $('wz-sources').querySelectorAll('button')) b.classList.toggle('sel', b.dataset.src === source);
  const select = $('wz-device');
  fillDevices(select, keep, source === 'out');
  if (!fits(deviceByLabel(select.value), source)) {
    const fitting = S.devices.filter((d) => d && d.kind === 'in' && fits(d, source));
    const named = source === 'mic' ? fitting.find((d) => /micro/i.test(String(d.name))) : null;
    const chosen = named || fitting[0] || null;
    select.value = chosen ? chosen.label : '';
  }
  $('wz-src-tip').innerHTML = source === 'out' ? outTip() : TIPS[source];
  applyDevice();
}

function deviceHint(label) {
  const dev = deviceByLabel(label);
  if (!label || !dev) return 'Usa o microfone padrão do sistema.';
  if (dev.kind === 'out') return 'Escuta o que está tocando nesse aparelho.';
  if (isVirtualInput(dev)) return 'Escuta o som que já toca no computador.';
  return 'Escuta essa entrada.';
}

function startPreview() {
  api.start_preview($('wz-device').value || null, $('wz-channel').value).catch(() => {});
}

function applyDevice() {
  const label = $('wz-device').value;
  fillChannels($('wz-channel'), label, S.settings.channel);
  $('wz-channel-field').hidden = channelCount(label) <= 2;
  hideMeters($('wz-meters'));
  $('wz-dev-hint').textContent = deviceHint(label);
  resetCheck();
  startPreview();
}

function onChannel() {
  resetCheck();
  startPreview();
}

function resetCheck() {
  A.voiceMs = 0;
  A.lastT = 0;
  A.peak = 0;
  A.silentOk = false;
  $('wz-level').style.width = '0%';
  drawVoice();
  $('wz-nosound').hidden = true;
  $('wz-level-hint').textContent = 'Peça para alguém cantar ou falar perto do microfone. A barra deve se mexer.';
  if (W.step === 1) mainButton('Continuar');
}

const VOICE_TEXTS = {
  out: ['warn', 'Você escolheu o som que toca no computador.', 'Se for o retorno da live (Restream, YouTube…), ele chega segundos atrasado e o slide troca tarde. Prefira a mesa ou a interface.'],
  builtinWaiting: ['warn', 'Este parece o microfone do próprio computador.', 'O microfone embutido do notebook ainda não é recomendado: ele quase não ouve a voz. Se a mesa estiver ligada por cabo ou USB, escolha ela.'],
  builtinHeard: ['warn', 'Chegou voz, mas pelo microfone do computador.', 'O microfone embutido do notebook ainda não é recomendado: ele quase não ouve a voz. Se a mesa estiver ligada por cabo ou USB, escolha ela.'],
  inHeard: ['ok', 'O som está chegando pela mesa. Pode continuar.', 'Funciona com o som que já sai da mesa, com a banda inteira.'],
  inWaiting: ['wait', 'Peça para alguém cantar ou falar no microfone principal agora.', 'Fica verde quando a voz chega pela mesa ou pela interface.'],
};

function drawVoice() {
  const kind = inputKind(A.source, $('wz-device').value);
  const heard = A.voiceMs >= GREEN_AFTER_MS;
  let key;
  if (kind === 'out') key = 'out';
  else if (kind === 'builtin') key = heard ? 'builtinHeard' : 'builtinWaiting';
  else key = heard ? 'inHeard' : 'inWaiting';
  const [look, first, second] = VOICE_TEXTS[key];
  $('wz-voice').className = 'voice-check ' + look;
  $('wz-voice-1').textContent = first;
  $('wz-voice-2').textContent = second;
}

export function onLevel(p) {
  if (!W.open || W.step !== 1) return;
  const level = Number(p.level) || 0;
  $('wz-level').style.width = levelPercent(level) + '%';
  drawMeters($('wz-meters'), $('wz-channel'), p);
  const now = Date.now();
  const dt = A.lastT ? Math.min(MAX_GAP_MS, Math.max(0, now - A.lastT)) : 0;
  A.lastT = now;
  if (level >= VOICE_LEVEL) {
    const before = A.voiceMs;
    A.voiceMs += dt;
    if (before < GREEN_AFTER_MS && A.voiceMs >= GREEN_AFTER_MS) drawVoice();
  }
  if (level > A.peak) {
    const wasQuiet = A.peak < VOICE_LEVEL;
    A.peak = level;
    if (wasQuiet && A.peak >= VOICE_LEVEL) {
      $('wz-level-hint').textContent = 'Está chegando som nesta entrada.';
      $('wz-nosound').hidden = true;
      mainButton('Continuar');
      A.silentOk = false;
    }
  }
}

function noSoundText(v) {
  let text;
  if (S.mic === 'denied' || S.mic === 'restricted') text = 'O sistema está bloqueando o microfone para o Sambriquel. Libere a permissão e volte aqui.';
  else if (v === 'none') text = 'Nenhum som está chegando nesta entrada. Confira se é o dispositivo certo, se o cabo está ligado e, na mesa, se o canal da voz está aberto.';
  else text = 'O som está muito baixo. Peça para alguém falar perto do microfone. Na mesa, aumente o envio da voz para o computador.';
  return text + ' Se a mesa ainda está desligada, pode continuar e testar depois em <b>Configurações › Testar áudio</b>.';
}

// The main button on the audio step: gives whether the wizard goes on.
export async function audioDone() {
  const label = $('wz-device').value;
  await save({ device: label || null, channel: $('wz-channel').value });
  const v = verdict(A.peak);
  if (v === 'ok' || A.silentOk) return true;
  $('wz-nosound').innerHTML = noSoundText(v);
  $('wz-nosound').hidden = false;
  mainButton('Continuar mesmo assim');
  A.silentOk = true;
  logLine(`primeiro uso: áudio sem som (${v}, pico ${A.peak.toFixed(4)})`);
  return false;
}

// ---- step 3: moments ------------------------------------------------------------------------------

const setSwitch = (id, on) => $(id).setAttribute('aria-checked', String(on === true));

export function drawMoments() {
  if (M.musica === null) M.musica = S.settings.modo_musica !== false;
  if (M.biblia === null) M.biblia = S.settings.modo_biblia !== false;
  setSwitch('wz-musica', M.musica);
  setSwitch('wz-biblia', M.biblia);
  $('wz-bible-perm').hidden = !(M.biblia && S.settings.projetor !== 'propresenter');
  const note = M.biblia ? downloadNote() : '';
  $('wz-bible-dl').textContent = note;
  $('wz-bible-dl').hidden = !note;
}

// The files the Bible moments still lack, and what their download does about them: a
// download is promised only where one will come. Sizes as the package catalogue has them
// (43,968,693 and 293,129,740 bytes).
const COMING = {
  'leitura,citacao': 'Na primeira vez, o Sambriquel baixa sozinho os arquivos da Bíblia e da pregação (cerca de 340 MB, em segundo plano). A leitura fica pronta em menos de 1 minuto e as citações em poucos minutos.',
  leitura: 'Na primeira vez, o Sambriquel baixa sozinho os arquivos da leitura da Bíblia (cerca de 44 MB, em segundo plano). Ela fica pronta em menos de 1 minuto.',
  citacao: 'Na primeira vez, o Sambriquel baixa sozinho os arquivos das citações da pregação (cerca de 290 MB, em segundo plano). Elas ficam prontas em poucos minutos.',
};

function downloadNote() {
  const by = { vem: [], falhou: [], recusado: [] };
  for (const pkg of ['leitura', 'citacao']) if (pkgMissing(pkg)) by[downloadCourse(pkg)].push(pkg);
  const names = (pkgs) => pkgs.map((p) => PKG_NAME[p]).join(' e ');
  const sentences = [];
  if (by.vem.length) sentences.push(COMING[by.vem.join(',')]);
  if (by.falhou.length) sentences.push(`Não consegui baixar os arquivos para ${names(by.falhou)}. Confira a internet deste computador e toque em "Tentar de novo" em Ao vivo.`);
  if (by.recusado.length) sentences.push(`Não há como conferir os arquivos para ${names(by.recusado)}: esta instalação não tem as somas SHA-256 publicadas, então o Sambriquel não os baixa.`);
  return sentences.join(' ');
}

function flipMoment(key) {
  const other = key === 'musica' ? 'biblia' : 'musica';
  if (M[key] && !M[other]) {
    toast('Deixe pelo menos um ligado.', 'warn');
    return;
  }
  M[key] = !M[key];
  drawMoments();
}

export async function momentsDone() {
  await save({ modo_musica: M.musica, modo_biblia: M.biblia });
}

// ---- step 4: last choices -------------------------------------------------------------------------------

export function drawLast() {
  $('wz-where').hidden = M.musica === false;
  $('wz-culto').classList.toggle('sel', !M.ensaio);
  $('wz-ensaio').classList.toggle('sel', M.ensaio);
  setSwitch('wz-live', M.live);
  setSwitch('wz-auto-start', M.autoStart);
  setSwitch('wz-startup', M.startup);
}

// `close` closes the wizard: its frame owns the guide that closing stops.
export async function finish(close) {
  await save({ live: M.live, auto_start: M.autoStart, ensaio: M.ensaio, onboarded: true });
  const current = !!(S.boot && S.boot.startup === true);
  if (S.boot && S.boot.frozen === true && M.startup !== current) {
    try {
      S.boot.startup = (await api.set_startup(M.startup)) === true;
    } catch {
      // start at login stays as it was
    }
  }
  close();
  hooks.fillSettings();
  if (!S.on) api.power(true).catch(() => {});
  toast(bibleOn() ? 'Configuração concluída. Projete uma música ou uma leitura.' : 'Configuração concluída. Projete uma música no Holyrics.', 'ok');
}

// ---- wiring -------------------------------------------------------------------------------------------------

export function wire() {
  for (const b of $('wz-sources').querySelectorAll('button')) {
    b.addEventListener('click', () => api && chooseSource(b.dataset.src, $('wz-device').value));
  }
  $('wz-device').addEventListener('change', () => api && applyDevice());
  $('wz-channel').addEventListener('change', () => api && onChannel());
  $('wz-musica').addEventListener('click', () => flipMoment('musica'));
  $('wz-biblia').addEventListener('click', () => flipMoment('biblia'));
  $('wz-culto').addEventListener('click', () => { M.ensaio = false; drawLast(); });
  $('wz-ensaio').addEventListener('click', () => { M.ensaio = true; drawLast(); });
  $('wz-live').addEventListener('click', () => { M.live = !M.live; drawLast(); });
  $('wz-auto-start').addEventListener('click', () => { M.autoStart = !M.autoStart; drawLast(); });
  $('wz-startup').addEventListener('click', () => { M.startup = !M.startup; drawLast(); });
}
