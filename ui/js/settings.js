// "Configurações": the presentation program and its connection, the audio
// input with its test, the behaviour switches, the moment of the slide change
// with its animated example, the Bible card and the usage log.
import { S, $, esc, errText, portOf } from './state.js';
import { api } from './bridge.js';
import { hooks } from './hooks.js';
import { toast, save, restart, replaceProgramName } from './page.js';
import { notHereText, refusedPackages } from './downloads.js';
import { fillDevices, fillChannels, drawMeters, hideMeters, levelPercent, takeDevices } from './audio-lists.js';

const PROGRAMS = { holyrics: 'Holyrics', propresenter: 'ProPresenter' };
const SPINNER = '<span class="spinner" aria-hidden="true"></span>';

// Page state of this page; `resultFor` is the connection the result box speaks of, if any.
const P = { prog: null, testing: false, resultFor: null };

const trimmed = (id) => $(id).value.trim();

// ---- program and connection ----------------------------------------------------------

function showProgram(prog) {
  for (const b of $('s-prog').querySelectorAll('button')) b.classList.toggle('sel', b.dataset.prog === prog);
  const pp = prog === 'propresenter';
  $('s-token-field').hidden = pp;
  $('s-pp-tip').hidden = !pp;
  $('s-pp-find').hidden = !pp;
}

// `about`: the connection {prog, host, port, token} the result is true of, if it speaks of one.
function setResult(kind, html, about = null) {
  const box = $('s-result');
  box.className = 'result' + (kind ? ' note-box ' + kind : '');
  box.innerHTML = html;
  P.resultFor = about;
}

const portText = (v) => {
  const t = String(v ?? '').trim().replace(/^\+/, '');
  return /^\d+$/.test(t) ? String(Number(t)) : t;
};

function sameConnection(a, b) {
  if (a.prog !== b.prog || String(a.host ?? '').trim() !== String(b.host ?? '').trim() || portText(a.port) !== portText(b.port)) return false;
  return a.prog === 'propresenter' || String(a.token ?? '').trim() === String(b.token ?? '').trim();
}

const savedConnection = () => ({ prog: S.settings.projetor === 'propresenter' ? 'propresenter' : 'holyrics', host: S.settings.host, port: S.settings.port, token: S.settings.token });
const typedConnection = (prog) => ({ prog, host: $('s-host').value, port: $('s-port').value, token: $('s-token').value });

// A result about another connection than the one saved no longer holds once the saved
// one changed ("Achei o ProPresenter na porta 50001 e já salvei." after saving 50002).
function dropStaleResult() {
  if (P.resultFor && !sameConnection(P.resultFor, savedConnection())) setResult('', '');
}

async function chooseProgram(prog) {
  if (prog === P.prog) return;
  P.prog = prog;
  showProgram(prog);
  setResult('', '');
  const view = await save({ projetor: prog });
  $('s-host').value = view.host || '127.0.0.1';
  $('s-port').value = view.port ? String(view.port) : '';
  await restart();
  const name = PROGRAMS[prog];
  toast(`Usando o ${name}.` + (prog === 'propresenter' ? ' Clique em Procurar o ProPresenter para preencher a porta.' : ''), 'ok');
}

// The connection fields as the settings hold them.
function fillConnection() {
  $('s-token').value = String(S.settings.token ?? '');
  $('s-host').value = S.settings.host || '127.0.0.1';
  $('s-port').value = S.settings.port ? String(S.settings.port) : '8091';
}

async function saveConnection() {
  const prog = P.prog || 'holyrics';
  // The engine keeps the port it had for a text that names none: saying "salva" then
  // would leave the field showing a port that is not the one saved.
  if (portOf($('s-port').value) === null) {
    setResult('err', badPortText());
    $('s-port').focus();
    return;
  }
  await save({ projetor: prog, token: trimmed('s-token'), host: trimmed('s-host'), port: trimmed('s-port') });
  fillConnection();
  dropStaleResult();
  const name = PROGRAMS[prog];
  if (S.on) {
    await restart();
    toast(`Configuração do ${name} salva. Reconectando…`, 'ok');
  } else {
    toast(`Configuração do ${name} salva.`, 'ok');
  }
}

function busy(button, label) {
  const before = button.innerHTML;
  button.disabled = true;
  button.innerHTML = SPINNER + label;
  return () => {
    button.disabled = false;
    button.innerHTML = before;
  };
}

async function findProPresenter() {
  const restore = busy($('s-pp-find'), 'Procurando…');
  let r;
  try {
    r = await api.propresenter_discover(trimmed('s-host'));
  } catch {
    r = null;
  }
  restore();
  if (r && r.found === true) {
    $('s-host').value = String(r.host ?? '');
    $('s-port').value = String(r.port ?? '');
    await save({ projetor: 'propresenter', host: String(r.host ?? ''), port: String(r.port ?? '') });
    setResult('ok', `<b>Achei o ProPresenter</b> na porta <b>${esc(r.port)}</b> e já salvei.`, savedConnection());
    await restart();
    return;
  }
  const host = r && typeof r.host === 'string' ? r.host : '';
  const where = host && host !== '127.0.0.1' ? ' em ' + esc(host) : ' neste computador';
  setResult('err', `<b>Não achei o ProPresenter${where}.</b> Confira se ele está aberto e se <b>Configurações › Rede › Ativar rede</b> está ligado. Se ele estiver em outro computador, coloque o IP dele em Endereço e procure de novo.`);
}

// Completes the dots of an IPv4 address typed at its end: 192168 gives 192.168. It only
// adds dots, and none past the fourth part, so nothing the operator typed is lost.
export function completeDots(text) {
  const parts = text.split('.');
  const last = parts[parts.length - 1];
  if (parts.length < 4 && last.length > 3) parts.splice(parts.length - 1, 1, last.slice(0, 3), last.slice(3));
  const end = parts[parts.length - 1];
  const out = parts.join('.');
  return parts.length < 4 && (end.length === 3 || (end.length === 2 && Number(end) > 25)) ? out + '.' : out;
}

// The address after `typed` was typed into it, the caret standing after it: {value,
// caret}, or null when it stays as it is. A dot typed beside a dot (one the field
// added, most often) is that same dot; digits typed at the end complete the dots.
// Typing elsewhere, pasting and deleting leave the text alone.
export function typedIntoAddress(value, caret, typed) {
  if (!/^[\d.]*$/.test(value)) return null;
  if (typed === '.') {
    const rest = value.slice(0, caret - 1) + value.slice(caret);
    if (value[caret - 2] === '.') return { value: rest, caret: caret - 1 };
    if (value[caret] === '.') return { value: rest, caret };
    return null;
  }
  if (!/^\d+$/.test(typed) || caret !== value.length) return null;
  const next = completeDots(value);
  return next === value ? null : { value: next, caret: next.length };
}

function onHostInput(e) {
  const input = e.currentTarget;
  if (e.inputType !== 'insertText' || input.selectionStart !== input.selectionEnd) return;
  const next = typedIntoAddress(input.value, input.selectionStart, e.data ?? '');
  if (!next) return;
  input.value = next.value;
  input.setSelectionRange(next.caret, next.caret);
}

const list = (items) => '<ul>' + items.map((t) => `<li>${t}</li>`).join('') + '</ul>';

function chips(names) {
  return '<span class="chips">' + names.map((n) => `<span class="action-chip missing">${esc(n)}</span>`).join('') + '</span>';
}

// The engine's answer for a port field that is no port (empty, not a number, above 65535).
const BAD_PORT = 'Porta inválida.';
const badPortText = () => `<b>${esc(BAD_PORT)}</b> Use um número de 1 a 65535, o mesmo que aparece no programa de apresentação.`;

// An answer the test could not read, or an error of the program's own; null otherwise.
function unreadAnswer(prog, r) {
  const name = prog === 'propresenter' ? 'ProPresenter' : 'Holyrics';
  if (r.lenta === true) return `<b>O ${name} começou a responder, mas devagar demais:</b> a resposta não chegou inteira a tempo. Confira se o computador do ${name} e a rede não estão sobrecarregados e teste de novo.`;
  const asked = prog === 'propresenter' ? 'à pergunta da versão' : 'à conferência das permissões do token';
  const port = prog === 'propresenter' ? 'a de Configurações › Rede do ProPresenter' : 'a do API Server do Holyrics';
  if (r.grande === true) return `<b>O ${name} mandou uma resposta grande demais ${asked}.</b> O Sambriquel não lê uma resposta desse tamanho; confira se a porta é ${port}.`;
  if (r.kind === 'api') return `<b>O ${name} respondeu com erro ${asked}:</b> ${esc(r.error)}`;
  return null;
}

function showTestResult(prog, r) {
  const presenting = r.presenting ? esc(r.presenting) : '';
  const unread = r.ok === true ? null : unreadAnswer(prog, r);
  if (unread) {
    setResult('err', unread);
    return;
  }
  if (prog === 'propresenter') {
    if (r.ok === true) {
      setResult('ok', '<b>ProPresenter conectado.</b>' + (presenting ? `<br>No ar agora: <b>${presenting}</b>` : '<br>Nada no ar agora.'));
    } else if (r.kind === 'other') {
      setResult('err', esc(r.error));
    } else if (r.error === BAD_PORT) {
      setResult('err', badPortText());
    } else {
      setResult('err', '<b>Não foi possível conectar ao ProPresenter.</b>' + list(['O ProPresenter está aberto (versão 7.9 ou mais nova)?', 'Em Configurações › Rede, <b>Ativar rede</b> está ligado?', 'A porta aqui é a mesma de lá?', 'Outro computador? Confira o IP e o firewall.']));
    }
    return;
  }
  const missing = Array.isArray(r.missing) ? r.missing : [];
  if (r.ok === true) {
    setResult('ok', '<b>Conectado.</b> O token e as permissões estão certos.' + (presenting ? `<br>Projetando agora: <b>${presenting}</b>` : '<br>Nada projetado agora.'));
  } else if (missing.length) {
    setResult('warn', '<b>Conectou, mas faltam permissões no token:</b>' + chips(missing) + 'O Holyrics deve ter mostrado um pedido de permissão na tela dele: clique em <b>Permitir</b> e teste de novo. Ou libere em Gerenciar permissões.');
  } else if (r.kind === 'other') {
    setResult('err', esc(r.error));
  } else if (r.error === BAD_PORT) {
    setResult('err', badPortText());
  } else if (r.kind === 'token') {
    setResult('err', '<b>O Holyrics não reconheceu esse token.</b> Confira se copiou inteiro (sem espaços) em Gerenciar permissões.');
  } else {
    setResult('err', '<b>Não foi possível conectar ao Holyrics.</b>' + list(['O Holyrics está aberto?', 'O API Server está ativo (acesso local)?', 'Endereço e porta batem com a tela do API Server?', 'Outro computador? O firewall pode estar bloqueando a porta.']));
  }
}

// The connection test with the fields as typed; gives whether it passed.
export async function testConnection() {
  const restore = busy($('s-test'), 'Testando…');
  setResult('', '');
  const prog = P.prog || 'holyrics';
  const tested = typedConnection(prog);
  let r;
  try {
    r = await api.test_connection(tested.host, tested.port, tested.token, prog);
  } catch (e) {
    r = { ok: false, kind: 'offline', error: errText(e) };
  }
  if (!r || typeof r !== 'object') r = { ok: false, kind: 'offline', error: '' };
  restore();
  showTestResult(prog, r);
  P.resultFor = tested;
  return r.ok === true;
}

function toggleSecret(input, button) {
  const show = input.type === 'password';
  input.type = show ? 'text' : 'password';
  button.textContent = show ? 'Ocultar' : 'Mostrar';
}

// ---- audio ------------------------------------------------------------------------------

// Before the sound server's first list comes, the pickers would show the saved device
// as gone and a test would sound the default input: they wait for the list, disabled.
function fillAudio() {
  for (const id of ['s-device', 's-channel', 's-audio-test']) $(id).disabled = !S.devicesListed;
  fillDevices($('s-device'), S.settings.device ?? '');
  fillChannels($('s-channel'), $('s-device').value, S.settings.channel);
}

export function stopAudioTest() {
  if (!P.testing) return;
  P.testing = false;
  $('s-audio-test').textContent = 'Testar áudio';
  $('s-level').style.width = '0%';
  hideMeters($('s-meters'));
  api.stop_preview().catch(() => {});
}

function startAudioTest() {
  P.testing = true;
  $('s-audio-test').textContent = 'Parar teste';
  api.start_preview($('s-device').value || null, $('s-channel').value).catch(() => {});
}

export function pressAudioTest() {
  if (S.on) {
    toast('Com o programa ligado, o nível aparece na tela Ao vivo.', 'warn');
    return;
  }
  if (P.testing) stopAudioTest();
  else startAudioTest();
}

function restartAudioTest() {
  if (P.testing) startAudioTest();
}

async function onDeviceChange() {
  const label = $('s-device').value;
  await save({ device: label || null, channel: 'all' });
  fillChannels($('s-channel'), label, null);
  restartAudioTest();
  if (S.on) toast('O novo dispositivo passa a valer quando você ligar de novo.', 'warn');
}

async function onChannelChange() {
  await save({ channel: $('s-channel').value });
  restartAudioTest();
}

async function refreshDevices() {
  takeDevices(await api.list_devices());
  fill();
  toast('Lista de áudio atualizada.');
}

export function onLevel(p) {
  if (!P.testing) return;
  $('s-level').style.width = levelPercent(p.level) + '%';
  drawMeters($('s-meters'), $('s-channel'), p);
}

// ---- behaviour switches -------------------------------------------------------------------

function setSwitch(id, on) {
  $(id).setAttribute('aria-checked', String(on === true));
}

const isOn = (id) => $(id).getAttribute('aria-checked') === 'true';

export function setLiveToggle(live) {
  setSwitch('s-live', live);
}

async function flipSetting(id, key) {
  await save({ [key]: !isOn(id) });
  drawSwitches();
}

async function flipStartup() {
  const answer = await api.set_startup(!isOn('s-startup'));
  if (S.boot) S.boot.startup = answer === true;
  setSwitch('s-startup', answer === true);
}

function drawSwitches() {
  setSwitch('s-live', S.settings.live === true);
  setSwitch('s-auto-start', S.settings.auto_start === true);
  setSwitch('s-startup', !!(S.boot && S.boot.startup === true));
  setSwitch('s-auto-update', S.settings.auto_update !== false);
  setSwitch('s-send-logs', S.settings.send_logs !== false);
}

// ---- the moment of the slide change ------------------------------------------------------

const LAST_WORD = 2.6;
const HELD = 0.7;
const REACTION = 0.2;
const LINES = [['Graça', 'que', 'me', 'alcançou'], ['e', 'me', 'fez', 'renascer']];
const NEXT_LINES = ['Hoje eu vivo', 'pra te adorar'];

const round1 = (v) => Math.round(v * 10) / 10;
const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

// Seconds with one decimal and a decimal comma: 0,5 s.
export const seconds = (v) => Math.abs(v).toFixed(1).replace('.', ',') + ' s';

export function sliderFromStored(stored) {
  const s = typeof stored === 'number' && Number.isFinite(stored) ? stored : REACTION;
  return clamp(round1(s - REACTION), -1.5, 1.5);
}

export function delayTexts(x) {
  let value;
  if (x === 0) value = 'Na hora';
  else if (x < 0) value = 'Adianta ' + seconds(x);
  else value = 'Espera +' + seconds(x);
  let desc;
  if (x === 0) desc = 'troca assim que ele reconhece a última palavra · recomendado';
  else if (x <= -0.8) desc = 'a igreja já vê a próxima frase antes de acabar esta';
  else if (x < 0) desc = 'troca um pouco antes de acabar a frase';
  else if (x < 0.5) desc = 'um pouco depois da última palavra';
  else if (x < 1.0) desc = 'espera a nota longa acabar';
  else desc = 'para louvor bem lento';
  return { value, desc };
}

export function exampleTiming(x) {
  const extra = clamp(x, -1.5, 1.5);
  const change = extra < 0 ? LAST_WORD + extra : LAST_WORD + REACTION + extra;
  const loop = Math.max(change, LAST_WORD + HELD) + 1.6;
  let caption;
  if (change < LAST_WORD - 1e-9) caption = `troca ${seconds(LAST_WORD - change)} antes da última palavra`;
  else if (change < LAST_WORD + HELD - 1e-9) caption = 'troca enquanto a última palavra ainda soa';
  else caption = `troca ${seconds(change - (LAST_WORD + HELD))} depois que a nota acaba`;
  return { change, loop, caption };
}

const example = { timing: exampleTiming(0), start: 0, timer: null, drawnKey: '' };

function drawSlide(t) {
  const { change } = example.timing;
  let key;
  let label;
  let html;
  let fading = false;
  if (t < change + 0.25) {
    const lit = t < LAST_WORD ? Math.max(1, Math.ceil((t / LAST_WORD) * 6)) : 7;
    const held = t >= LAST_WORD && t < LAST_WORD + HELD;
    fading = t >= change;
    key = `3|${lit}|${held}|${fading}`;
    label = 'Slide 3';
    let i = 0;
    html = LINES.map((words) => '<div>' + words.map((w) => {
      i++;
      const cls = i <= lit ? (i === 7 && held ? 'w lit held' : 'w lit') : 'w';
      return `<span class="${cls}">${w}</span>`;
    }).join(' ') + '</div>').join('');
  } else {
    key = '4';
    label = 'Slide 4';
    html = NEXT_LINES.map((l) => `<div><span class="w">${l}</span></div>`).join('');
  }
  if (key === example.drawnKey) return;
  example.drawnKey = key;
  $('s-ex-label').textContent = label;
  $('s-ex-lines').innerHTML = html;
  $('s-ex-slide').classList.toggle('fading', fading);
}

function drawExampleFrame() {
  const { loop } = example.timing;
  const t = (((Date.now() - example.start) / 1000) % loop + loop) % loop;
  drawSlide(t);
  const share = (s) => (s / loop) * 100 + '%';
  $('s-ex-sung').style.width = share(Math.min(t, LAST_WORD));
  $('s-ex-held').style.left = share(LAST_WORD);
  $('s-ex-held').style.width = share(Math.max(0, Math.min(t, LAST_WORD + HELD) - LAST_WORD));
}

function restartExample(x) {
  example.timing = exampleTiming(x);
  example.start = Date.now();
  example.drawnKey = '';
  const { change, loop, caption } = example.timing;
  $('s-ex-mark-word').style.left = (LAST_WORD / loop) * 100 + '%';
  $('s-ex-mark-change').style.left = (change / loop) * 100 + '%';
  $('s-ex-caption').textContent = caption;
  drawExampleFrame();
}

// The example moves only while the settings page is on screen.
function watchExample() {
  const view = $('view-settings');
  const sync = () => {
    if (!view.hidden && !example.timer) {
      example.timer = setInterval(drawExampleFrame, 50);
    } else if (view.hidden && example.timer) {
      clearInterval(example.timer);
      example.timer = null;
    }
  };
  new MutationObserver(sync).observe(view, { attributes: true, attributeFilter: ['hidden'] });
  sync();
}

function drawDelay(x) {
  const { value, desc } = delayTexts(x);
  $('s-delay-value').textContent = value;
  $('s-delay-desc').textContent = desc;
  restartExample(x);
}

const sliderValue = () => round1(Number($('s-delay').value));

function fillDelay() {
  const x = sliderFromStored(S.settings.advance_delay_s);
  $('s-delay').value = String(x);
  drawDelay(x);
}

// ---- Bible and usage log ----------------------------------------------------------------------

export function drawBibleCard() {
  const limite = Number(S.settings.leitura_corte && S.settings.leitura_corte.limite) || 0;
  $('s-bible-cut').textContent = limite > 0
    ? `Holyrics divide versículo com mais de ${limite} caracteres em dois ou mais slides ("Dividir versículos compridos"). O Sambriquel divide igual e troca no meio do versículo.`
    : 'O Sambriquel descobre sozinho, ao abrir uma leitura no Holyrics, se ele divide versículos compridos e com quantos caracteres.';
  // Whether the Bible moments are on or not, what cannot work here is said where the
  // operator looks for the Bible's settings.
  const refused = refusedPackages();
  $('s-bible-here').textContent = refused.length ? notHereText(refused) : '';
  $('s-bible-here').hidden = refused.length === 0;
}

const pad = (n) => String(n).padStart(2, '0');

export function whenText(unixSeconds, now = new Date()) {
  const d = new Date(unixSeconds * 1000);
  const time = `${pad(d.getHours())}:${pad(d.getMinutes())}`;
  const day = (x) => new Date(x.getFullYear(), x.getMonth(), x.getDate()).getTime();
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1).getTime();
  if (day(d) === day(now)) return 'hoje às ' + time;
  if (day(d) === yesterday) return 'ontem às ' + time;
  return `${pad(d.getDate())}/${pad(d.getMonth() + 1)} às ${time}`;
}

async function drawLogsStatus() {
  const line = $('s-logs-status');
  let r;
  try {
    r = await api.logs_status();
  } catch {
    line.textContent = '';
    return;
  }
  r = r || {};
  // 0 stands for never: no send has gone through yet.
  let text = typeof r.ultimo_envio === 'number' && r.ultimo_envio > 0 ? `Último envio: ${whenText(r.ultimo_envio)}.` : 'Ainda não enviou nenhum registro.';
  if (r.erro) text += ` A última tentativa não deu certo (${r.erro}); ele tenta de novo sozinho.`;
  line.textContent = text;
}

async function sendLogsNow() {
  const b = $('s-logs-now');
  b.disabled = true;
  b.textContent = 'Enviando…';
  try {
    const r = (await api.send_logs_now()) || {};
    if (r.ok === true) toast(Number(r.enviados) ? 'Registro enviado ao suporte.' : 'O suporte já tem o registro mais recente.', 'ok');
    else toast('Não foi possível enviar agora. ' + String(r.erro ?? ''), 'warn');
  } catch (e) {
    toast('Não foi possível enviar agora. ' + errText(e), 'warn');
  }
  b.disabled = false;
  b.textContent = 'Enviar agora';
  await drawLogsStatus();
}

// ---- filling and wiring --------------------------------------------------------------------------

export function fill() {
  P.prog = S.settings.projetor === 'propresenter' ? 'propresenter' : 'holyrics';
  showProgram(P.prog);
  fillConnection();
  dropStaleResult();
  fillAudio();
  drawSwitches();
  fillDelay();
  drawBibleCard();
  drawLogsStatus();
  replaceProgramName();
}

const guarded = (fn) => () => {
  if (api) fn();
};

export function wire() {
  for (const b of $('s-prog').querySelectorAll('button')) b.addEventListener('click', guarded(() => chooseProgram(b.dataset.prog)));
  $('s-token-eye').addEventListener('click', () => toggleSecret($('s-token'), $('s-token-eye')));
  $('s-host').addEventListener('input', onHostInput);
  $('s-test').addEventListener('click', guarded(testConnection));
  $('s-save').addEventListener('click', guarded(saveConnection));
  $('s-pp-find').addEventListener('click', guarded(findProPresenter));
  $('s-device').addEventListener('change', guarded(onDeviceChange));
  $('s-channel').addEventListener('change', guarded(onChannelChange));
  $('s-dev-refresh').addEventListener('click', guarded(refreshDevices));
  $('s-audio-test').addEventListener('click', guarded(pressAudioTest));
  $('s-live').addEventListener('click', guarded(() => flipSetting('s-live', 'live')));
  $('s-auto-start').addEventListener('click', guarded(() => flipSetting('s-auto-start', 'auto_start')));
  $('s-auto-update').addEventListener('click', guarded(() => flipSetting('s-auto-update', 'auto_update')));
  $('s-send-logs').addEventListener('click', guarded(() => flipSetting('s-send-logs', 'send_logs')));
  $('s-startup').addEventListener('click', guarded(flipStartup));
  $('s-delay').addEventListener('input', () => drawDelay(sliderValue()));
  $('s-delay').addEventListener('change', guarded(() => save({ advance_delay_s: round1(REACTION + sliderValue()) })));
  $('s-logs-now').addEventListener('click', guarded(sendLogsNow));
  $('s-logs-open').addEventListener('click', guarded(() => api.open_logs().catch(() => {})));
  $('s-redo').addEventListener('click', () => hooks.openWizard(0));
  watchExample();
  Object.assign(hooks, { fillSettings: fill, fillAudio, stopAudioTest, pressAudioTest, setLiveToggle, drawBibleCard });
}
