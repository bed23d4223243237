// The wizard's audio check, the moments it follows and the last choices.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser, openPage, bootstrap } from './bridge-mock.mjs';

let env;
before(async () => { env = await startBrowser(); });
after(async () => { await env.close(); });

const T0 = new Date('2026-03-01T10:00:00');
const PERMS = ['GetCurrentPresentation', 'ActionNext', 'ActionPrevious', 'ActionGoToIndex', 'GetLyrics'];
const CONNECTED = { local: true, running: true, api: true, other_program: false, port: 8091, token: 'ok', missing: [], required: PERMS, presenting: null, found_port: null };
const DEVICES = [
  { label: 'in:scarlett', name: 'Scarlett 2i2 USB', kind: 'in', channels: 2 },
  { label: 'in:macbook', name: 'MacBook Pro Microphone', kind: 'in', channels: 1 },
  { label: 'in:bh', name: 'BlackHole 2ch', kind: 'in', channels: 2 },
  { label: 'in:x32', name: 'X32 Mesa', kind: 'in', channels: 4 },
];

const pos = (p) => p.page.$eval('.wz-pos', (e) => e.textContent);
const saves = async (p) => (await p.calls('save_settings')).map((c) => c.args.patch);
const previews = async (p) => (await p.calls('start_preview')).map((c) => c.args);
const voice = (p) => p.page.$eval('#wz-voice', (e) => [e.className.replace('voice-check', '').trim(), e.querySelector('#wz-voice-1').textContent, e.querySelector('#wz-voice-2').textContent]);

async function untilStep(p, n) {
  await p.page.waitForFunction((k) => document.querySelector('.wz-pos').textContent === `Passo ${k} de 4`, n);
}

// The wizard opened at start with a working Holyrics, moved on to the audio step.
async function atAudio({ settings = {}, boot = {}, answers = {} } = {}) {
  const p = await openPage(env, 'index.html', {
    boot: bootstrap({ permissions: PERMS, ...boot }, { onboarded: false, token: 'tk', ...settings }),
    answers: { holyrics_probe: CONNECTED, logs_status: {}, list_devices: DEVICES, ...answers },
    pausedClock: T0,
  });
  await p.settle();
  await p.clearCalls();
  await p.page.click('#wz-main');
  await untilStep(p, 2);
  await p.waitForCall('start_preview');
  return p;
}

async function level(p, value, channels = []) {
  await p.emit({ type: 'level', level: value, channels, suggest: null });
}

// Past the audio step with sound heard.
async function atMoments(opts) {
  const p = await atAudio(opts);
  await level(p, 0.05);
  await p.page.click('#wz-main');
  await untilStep(p, 3);
  return p;
}

test('entering the audio step checks the microphone, lists the devices again and starts the preview', async () => {
  const p = await atAudio({ settings: { device: 'in:scarlett', channel: null } });
  assert.deepEqual((await p.calls()).map((c) => c.name).filter((n) => ['mic_permission', 'list_devices'].includes(n)), ['mic_permission', 'list_devices']);
  assert.deepEqual(await previews(p), [{ device: 'in:scarlett', channel: 'all' }]);
  assert.equal(await p.page.$eval('#wz-sources .sel', (b) => b.dataset.src), 'in');
  assert.equal(await p.page.inputValue('#wz-device'), 'in:scarlett');
  assert.equal(await p.text('#wz-dev-hint'), 'Escuta essa entrada.');
  assert.equal(await p.text('#wz-level-hint'), 'Peça para alguém cantar ou falar perto do microfone. A barra deve se mexer.');
  assert.equal(await p.visible('#wz-channel-field'), false, 'two channels: no channel field');
  assert.equal(await p.text('#wz-src-tip'), IN_TIP);
  // the step's own sentence is said once, above, not again in the tip
  assert.match(await p.text('#wz-step-1 .wz-text'), /a mistura com a banda inteira serve/);
  assert.doesNotMatch(await p.text('#wz-src-tip'), /a mistura com a banda inteira serve/);
  assert.deepEqual(await voice(p), ['wait', 'Peça para alguém cantar ou falar no microfone principal agora.', 'Fica verde quando a voz chega pela mesa ou pela interface.']);
  await p.page.click('#wz-back');
  await p.waitForCall('stop_preview');
  await p.close();
});

test('each source picks a fitting device and tells where the sound comes from', async () => {
  const p = await atAudio({ settings: { device: 'in:bh' } });
  assert.equal(await p.page.inputValue('#wz-device'), 'in:scarlett', 'BlackHole is not a desk: the first input instead');
  const CASES = [
    ['out', 'in:bh', 'Escuta o som que já toca no computador.', 'warn', 'Você escolheu o som que toca no computador.'],
    ['mic', 'in:macbook', 'Escuta essa entrada.', 'warn', 'Este parece o microfone do próprio computador.'],
    ['in', 'in:macbook', 'Escuta essa entrada.', 'warn', 'Este parece o microfone do próprio computador.'],
  ];
  for (const [src, device, hint, look, first] of CASES) {
    await p.clearCalls();
    await p.page.click(`#wz-sources button[data-src="${src}"]`);
    await p.waitForCall('start_preview');
    assert.equal(await p.page.inputValue('#wz-device'), device, src);
    assert.equal(await p.text('#wz-dev-hint'), hint, src);
    const [gotLook, gotFirst] = await voice(p);
    assert.deepEqual([gotLook, gotFirst], [look, first], src);
    assert.deepEqual(await previews(p), [{ device, channel: 'all' }]);
  }
  await p.page.click('#wz-sources button[data-src="out"]');
  const groups = await p.page.$$eval('#wz-device optgroup', (gs) => gs.map((g) => g.label));
  assert.deepEqual(groups, ['Som do computador — monitores das saídas', 'Entradas'], 'the computer\'s sound comes first');
  assert.equal(await p.text('#wz-src-tip'), MONITOR_TIP);
  await p.close();
});

const IN_TIP = 'Ligue uma saída da mesa (auxiliar ou gravação) na entrada de linha ou na interface de áudio do computador e escolha essa entrada aqui.';

const MONITOR_TIP = 'Escolha aqui o Monitor de … (ou Monitor of …) da saída que toca o som, como os alto-falantes ou a saída do ReaStream/OBS: é o som que ela está tocando. No pavucontrol, na aba Gravação, dá para conferir qual fonte o Sambriquel está usando.';

test('the computer\'s sound without any monitor falls back to the default and says the sound server offers none', async () => {
  const p = await atAudio({ answers: { list_devices: DEVICES.filter((d) => d.label !== 'in:bh') } });
  await p.page.click('#wz-sources button[data-src="out"]');
  assert.equal(await p.page.inputValue('#wz-device'), '');
  assert.equal(await p.text('#wz-dev-hint'), 'Usa o microfone padrão do sistema.');
  const tip = await p.text('#wz-src-tip');
  assert.match(tip, /^O servidor de som não oferece nenhum monitor de saída\. Confira se o PulseAudio ou o PipeWire está funcionando e abra o Sambriquel de novo\.\s*Escolha aqui o Monitor de …/);
  assert.doesNotMatch(tip, /https?:|BlackHole|instale/, 'nothing to download');
  assert.equal((await voice(p))[1], 'Você escolheu o som que toca no computador.');
  await p.close();
});

// As PulseAudio lists them: the outputs' monitors first, under their English or
// Portuguese names.
const PULSE_DEVICES = [
  { label: 'Entrada: Monitor of Built-in Audio Analog Stereo', name: 'Monitor of Built-in Audio Analog Stereo', kind: 'in', channels: 2 },
  { label: 'Entrada: Monitor de Fones USB', name: 'Monitor de Fones USB', kind: 'in', channels: 2 },
  { label: 'Entrada: Scarlett 2i2 USB', name: 'Scarlett 2i2 USB', kind: 'in', channels: 2 },
  { label: 'Entrada: Built-in Audio Analog Stereo', name: 'Built-in Audio Analog Stereo', kind: 'in', channels: 2 },
];

// Nothing saved yet, as at a first start: the default entry is never suggested while an
// input fits the source, so a desk that is the system's default source gives no warning
// about a notebook's microphone; with no input at all the default stays, with the warning.
const FIRST_CASES = [
  ['PulseAudio, monitors first', PULSE_DEVICES, 'Entrada: Scarlett 2i2 USB', 'wait'],
  ['a line input alone', [{ label: 'Entrada: Entrada de linha', name: 'Entrada de linha', kind: 'in', channels: 1 }], 'Entrada: Entrada de linha', 'wait'],
  ['only monitors', PULSE_DEVICES.slice(0, 2), '', 'warn'],
];

test('with no device saved the audio step suggests the first fitting input, not the default entry', async () => {
  for (const [what, devices, device, look] of FIRST_CASES) {
    const p = await atAudio({ settings: { device: null, channel: null }, answers: { list_devices: devices } });
    assert.equal(await p.page.inputValue('#wz-device'), device, what);
    assert.deepEqual(await previews(p), [{ device: device || null, channel: 'all' }], what);
    const [gotLook, first] = await voice(p);
    assert.equal(gotLook, look, `${what}: ${first}`);
    if (look === 'warn') assert.equal(first, 'Este parece o microfone do próprio computador.', what);
    await p.close();
  }
});

test('an output\'s monitor is the computer\'s sound: offered first for it, never taken for the desk', async () => {
  const p = await atAudio({ settings: { device: 'Entrada: Monitor de Fones USB' }, answers: { list_devices: PULSE_DEVICES } });
  assert.equal(await p.page.inputValue('#wz-device'), 'Entrada: Scarlett 2i2 USB', 'a monitor is no desk: the first input after the monitors');
  await p.clearCalls();
  await p.page.click('#wz-sources button[data-src="out"]');
  await p.waitForCall('start_preview');
  assert.equal(await p.page.inputValue('#wz-device'), 'Entrada: Monitor of Built-in Audio Analog Stereo');
  assert.deepEqual(await previews(p), [{ device: 'Entrada: Monitor of Built-in Audio Analog Stereo', channel: 'all' }]);
  const groups = await p.page.$$eval('#wz-device optgroup', (gs) => gs.map((g) => [g.label, [...g.children].map((o) => o.value)]));
  assert.deepEqual(groups, [
    ['Som do computador — monitores das saídas', ['Entrada: Monitor of Built-in Audio Analog Stereo', 'Entrada: Monitor de Fones USB']],
    ['Entradas', ['Entrada: Scarlett 2i2 USB', 'Entrada: Built-in Audio Analog Stereo']],
  ]);
  assert.equal(await p.text('#wz-src-tip'), MONITOR_TIP);
  assert.equal(await p.text('#wz-dev-hint'), 'Escuta o som que já toca no computador.');
  assert.deepEqual((await voice(p)).slice(0, 2), ['warn', 'Você escolheu o som que toca no computador.']);
  await p.close();
});

const KIND_CASES = [
  ['MacBook Pro Microphone', 'builtin'],
  ['Scarlett 2i2 USB', 'in'],
  ['Microfone interno', 'builtin'],
  ['Realtek Audio', 'builtin'],
  ['Line In (Realtek Audio)', 'in'],
  ['Grupo de microfones (Intel® Smart Sound)', 'builtin'],
  ['Behringer UMC204HD', 'in'],
  ['Yeti Stereo Microphone', 'in'],
  ['Monitor of Built-in Audio Analog Stereo', 'out'],
  ['Monitor de Fones', 'out'],
];

test('the voice check tells a computer\'s own microphone from a desk or an interface', async () => {
  const devices = KIND_CASES.map(([name], i) => ({ label: 'd' + i, name, kind: 'in', channels: 2 }));
  const p = await atAudio({ answers: { list_devices: devices } });
  for (const [i, [name, kind]] of KIND_CASES.entries()) {
    await p.page.selectOption('#wz-device', 'd' + i);
    const first = (await voice(p))[1];
    const expected = {
      builtin: 'Este parece o microfone do próprio computador.',
      in: 'Peça para alguém cantar ou falar no microfone principal agora.',
      out: 'Você escolheu o som que toca no computador.',
    }[kind];
    assert.equal(first, expected, name);
  }
  await p.page.selectOption('#wz-device', '');
  assert.equal((await voice(p))[1], 'Este parece o microfone do próprio computador.', 'the default input');
  await p.close();
});

test('the check turns green after 1.5 s of voice, counting at most 500 ms per gap', async () => {
  const p = await atAudio({ settings: { device: 'in:scarlett' } });
  for (let i = 0; i < 3; i++) {
    await level(p, 0.05);
    await p.page.clock.runFor(2000);
  }
  assert.equal((await voice(p))[0], 'wait', 'two gaps of 2 s count 1 s');
  await level(p, 0.05);
  assert.deepEqual(await voice(p), ['ok', 'O som está chegando pela mesa. Pode continuar.', 'Funciona com o som que já sai da mesa, com a banda inteira.']);
  assert.equal(await p.text('#wz-level-hint'), 'Está chegando som nesta entrada.');
  assert.equal(await p.page.$eval('#wz-level', (e) => e.style.width), '22.5%');
  await p.page.selectOption('#wz-device', 'in:macbook');
  assert.equal((await voice(p))[1], 'Este parece o microfone do próprio computador.', 'a new device starts over');
  for (let i = 0; i < 17; i++) {
    await level(p, 0.02);
    await p.page.clock.runFor(100);
  }
  assert.deepEqual(await voice(p), ['warn', 'Chegou voz, mas pelo microfone do computador.', 'O microfone embutido do notebook ainda não é recomendado: ele quase não ouve a voz. Se a mesa estiver ligada por cabo ou USB, escolha ela.']);
  await p.close();
});

const SILENCE_CASES = [
  ['none', 0.0004, {}, 'Nenhum som está chegando nesta entrada. Confira se é o dispositivo certo, se o cabo está ligado e, na mesa, se o canal da voz está aberto.', 'primeiro uso: áudio sem som (none, pico 0.0004)'],
  ['low', 0.005, {}, 'O som está muito baixo. Peça para alguém falar perto do microfone. Na mesa, aumente o envio da voz para o computador.', 'primeiro uso: áudio sem som (low, pico 0.0050)'],
  ['blocked', 0, { answers: { mic_permission: 'denied' } }, 'O sistema está bloqueando o microfone para o Sambriquel. Libere a permissão e volte aqui.', 'primeiro uso: áudio sem som (none, pico 0.0000)'],
];

test('going on without sound takes a warning and a second click', async () => {
  for (const [name, value, opts, text, logLine] of SILENCE_CASES) {
    const p = await atAudio({ ...opts, settings: { device: 'in:x32', channel: 2 } });
    if (opts.answers) {
      await p.page.waitForSelector('#mic-card:not([hidden])'); // the forced check on entering the step
      await p.page.click('#mic-later');
    }
    for (let i = 0; i < 5; i++) {
      await level(p, value);
      await p.page.clock.runFor(100);
    }
    await p.clearCalls();
    await p.page.click('#wz-main');
    await p.page.waitForFunction(() => document.querySelector('#wz-main').textContent === 'Continuar mesmo assim');
    assert.deepEqual(await saves(p), [{ device: 'in:x32', channel: '2' }], name);
    assert.equal(await p.visible('#wz-nosound'), true, name);
    assert.equal(await p.text('#wz-nosound'), text + ' Se a mesa ainda está desligada, pode continuar e testar depois em Configurações › Testar áudio.', name);
    assert.deepEqual(await p.logs(), [logLine], name);
    assert.equal(await pos(p), 'Passo 2 de 4', name);
    await p.page.click('#wz-main');
    await untilStep(p, 3);
    await p.close();
  }
});

test('sound arriving after the warning clears it', async () => {
  const p = await atAudio();
  await p.page.click('#wz-main');
  await p.page.waitForFunction(() => document.querySelector('#wz-main').textContent === 'Continuar mesmo assim');
  await level(p, 0.02);
  assert.equal(await p.visible('#wz-nosound'), false);
  assert.equal(await p.text('#wz-main'), 'Continuar');
  await p.clearCalls();
  await p.page.click('#wz-main');
  await untilStep(p, 3);
  assert.deepEqual(await p.logs(), [], 'sound was heard: no line');
  await p.close();
});

test('a device with more channels shows the channel field and its meters; a channel change starts over', async () => {
  const p = await atAudio({ settings: { device: 'in:x32', channel: 1 } });
  assert.equal(await p.visible('#wz-channel-field'), true);
  assert.equal(await p.page.inputValue('#wz-channel'), '1');
  await level(p, 0.05, [0, 0.01, 0.08, 0]);
  await p.page.clock.runFor(400);
  await level(p, 0.05, [0, 0.01, 0.08, 0]);
  assert.equal(await p.visible('#wz-meters'), true);
  assert.deepEqual(await p.page.$$eval('#wz-meters .meter-fill', (fs) => fs.map((f) => f.style.height)), ['0%', '4.5%', '36%', '0%']);
  await p.clearCalls();
  await p.page.click('#wz-meters .meter >> nth=2');
  await p.waitForCall('start_preview');
  assert.deepEqual(await previews(p), [{ device: 'in:x32', channel: '2' }]);
  assert.deepEqual(await saves(p), [], 'the wizard saves the channel with its main button');
  assert.equal(await p.text('#wz-level-hint'), 'Peça para alguém cantar ou falar perto do microfone. A barra deve se mexer.');
  await p.page.click('#wz-main');
  await p.page.waitForFunction(() => document.querySelector('#wz-main').textContent === 'Continuar mesmo assim');
  assert.match((await p.logs())[0], /^primeiro uso: áudio sem som \(none, pico 0\.0000\)$/, 'the peak started over with the channel');
  await p.close();
});

test('the moments start from the settings, keep one on and save with the main button', async () => {
  const p = await atMoments({ settings: { modo_musica: true, modo_biblia: false, leitura_pronta: false } });
  const sw = async () => [await p.page.getAttribute('#wz-musica', 'aria-checked'), await p.page.getAttribute('#wz-biblia', 'aria-checked')];
  assert.deepEqual(await sw(), ['true', 'false']);
  assert.equal(await p.visible('#wz-bible-perm'), false);
  assert.equal(await p.visible('#wz-bible-dl'), false);
  await p.page.click('#wz-musica');
  assert.deepEqual(await sw(), ['true', 'false'], 'both off is refused');
  assert.deepEqual((await p.toasts()).at(-1), { text: 'Deixe pelo menos um ligado.', kind: 'warn' });
  await p.page.click('#wz-biblia');
  await p.page.click('#wz-musica');
  assert.deepEqual(await sw(), ['false', 'true']);
  assert.equal(await p.visible('#wz-bible-perm'), true, 'Holyrics asks for the Bible permissions');
  assert.equal(await p.visible('#wz-bible-dl'), true, 'the files are still to be downloaded');
  await p.clearCalls();
  await p.page.click('#wz-main');
  await untilStep(p, 4);
  assert.deepEqual(await saves(p), [{ modo_musica: false, modo_biblia: true }]);
  assert.equal(await p.visible('#wz-where'), false, 'no culto or ensaio without Louvor');
  assert.equal(await p.text('#wz-main'), 'Concluir e ligar');
  await p.close();

  const q = await atMoments({ settings: { projetor: 'holyrics', modo_biblia: true, leitura_pronta: true, citacao_pronta: true } });
  assert.equal(await q.visible('#wz-bible-perm'), true);
  assert.equal(await q.visible('#wz-bible-dl'), false);
  await q.close();
});

// A download is promised only where one will come, with the packages' sizes.
test('the Bible moment says what will happen to the missing files', async () => {
  const p = await atMoments({ settings: { modo_biblia: true, leitura_pronta: false, citacao_pronta: false, modelos: {} } });
  const COMING = 'Na primeira vez, o Sambriquel baixa sozinho os arquivos da Bíblia e da pregação (cerca de 340 MB, em segundo plano). A leitura fica pronta em menos de 1 minuto e as citações em poucos minutos.';
  const refused = { estado: 'erro', erro: 'x', motivo: 'sem_digesto' };
  const CASES = [
    [{}, COMING],
    [{ leitura: refused, citacao: refused }, 'O Sambriquel não acompanha a leitura da Bíblia nem avisa das citações da pregação nesta instalação: ela veio sem a lista oficial que confere os arquivos de que ele precisa. Quem instalou o Sambriquel pode acrescentar essa lista (veja “Local models” no README).'],
    [{ leitura: { estado: 'baixando', baixado: 0, total: 44e6 }, citacao: { estado: 'erro', erro: 'x' } }, 'Na primeira vez, o Sambriquel baixa sozinho os arquivos da leitura da Bíblia (cerca de 44 MB, em segundo plano). Ela fica pronta em menos de 1 minuto. Não consegui baixar os arquivos para as citações da pregação. Confira a internet deste computador e toque em "Tentar de novo" em Ao vivo.'],
    [{ citacao: { estado: 'erro', erro: 'x', motivo: 'tenta_de_novo' } }, COMING],
  ];
  for (const [modelos, text] of CASES) {
    for (const [pacote, m] of Object.entries(modelos)) await p.emit({ type: 'modelos', pacote, ...m });
    await p.page.click('#wz-biblia');
    await p.page.click('#wz-biblia'); // off and on again: the moment is drawn anew
    assert.equal(await p.text('#wz-bible-dl'), text, JSON.stringify(modelos));
  }
  await p.close();
});

// With the Bible moment off, the note says only what switching it on would not change.
test('with the Bible moment off, the note says only what cannot work on this installation', async () => {
  const refused = { estado: 'erro', erro: 'x', motivo: 'sem_digesto' };
  const NOT_HERE = ' nesta instalação: ela veio sem a lista oficial que confere os arquivos de que ele precisa. Quem instalou o Sambriquel pode acrescentar essa lista (veja “Local models” no README).';
  const CASES = [
    [{ leitura: refused, citacao: refused }, 'O Sambriquel não acompanha a leitura da Bíblia nem avisa das citações da pregação' + NOT_HERE],
    [{ leitura: { estado: 'erro', erro: 'sem rede' }, citacao: refused }, 'O Sambriquel não avisa das citações da pregação' + NOT_HERE],
    [{ leitura: { estado: 'baixando', baixado: 0, total: 44e6 }, citacao: { estado: 'erro', erro: 'sem rede' } }, ''],
  ];
  for (const [modelos, text] of CASES) {
    const p = await atMoments({ settings: { modo_musica: true, modo_biblia: false, leitura_pronta: false, citacao_pronta: false, modelos } });
    assert.equal(await p.page.getAttribute('#wz-biblia', 'aria-checked'), 'false');
    const note = await p.page.$eval('#wz-bible-dl', (e) => (e.hidden ? '' : e.textContent));
    assert.equal(note, text, JSON.stringify(modelos));
    await p.close();
  }
});

async function atLast(opts) {
  const p = await atMoments(opts);
  await p.page.click('#wz-main');
  await untilStep(p, 4);
  return p;
}

test('"Concluir e ligar" saves the last choices, applies start at login, closes and switches on', async () => {
  const p = await atLast({ settings: { ensaio: true, live: false, auto_start: false, modo_biblia: true }, boot: { startup: false }, answers: { set_startup: true } });
  assert.equal(await p.visible('#wz-where'), true);
  assert.equal(await p.page.$eval('#wz-ensaio', (b) => b.classList.contains('sel')), true);
  assert.deepEqual([await p.page.getAttribute('#wz-live', 'aria-checked'), await p.page.getAttribute('#wz-auto-start', 'aria-checked'), await p.page.getAttribute('#wz-startup', 'aria-checked')], ['false', 'false', 'false']);
  assert.match(await p.text('#wz-step-3 .wz-keys'), /Atalhos de teclado:\s*Ctrl\s*Shift\s*→\s*próximo/);
  await p.page.click('#wz-culto');
  await p.page.click('#wz-live');
  await p.page.click('#wz-startup');
  await p.clearCalls();
  await p.page.click('#wz-main');
  await p.waitForCall('power');
  await p.settle();
  assert.deepEqual(await saves(p), [{ live: true, auto_start: false, ensaio: false, onboarded: true }]);
  assert.deepEqual((await p.calls('set_startup')).map((c) => c.args), [{ enabled: true }]);
  assert.deepEqual((await p.calls('power')).map((c) => c.args), [{ on: true }]);
  assert.equal(await p.visible('#wizard'), false);
  assert.equal(await p.page.getAttribute('#s-startup', 'aria-checked'), 'true', 'the settings page is filled again');
  assert.equal(await p.page.getAttribute('#s-live', 'aria-checked'), 'true');
  assert.ok((await p.calls('stop_preview')).length >= 1);
  assert.deepEqual((await p.toasts()).at(-1), { text: 'Configuração concluída. Projete uma música ou uma leitura.', kind: 'ok' });
  await p.close();
});

test('with the assistant on and start at login unchanged, "Concluir e ligar" only saves and closes', async () => {
  const p = await atLast({ settings: { modo_biblia: false }, boot: { startup: true } });
  await p.emit({ type: 'power', on: true });
  await p.clearCalls();
  await p.page.click('#wz-main');
  await p.page.waitForSelector('#wizard[hidden]', { state: 'attached' });
  await p.settle();
  assert.deepEqual(await p.calls('power'), []);
  assert.deepEqual(await p.calls('set_startup'), []);
  assert.deepEqual((await p.toasts()).at(-1), { text: 'Configuração concluída. Projete uma música no Holyrics.', kind: 'ok' });
  await p.close();
});

// However the program was chosen, the steps after the connection, the names a screen
// reader reads and the closing toast name that program and no other.
test('every step of the wizard names the chosen program', async () => {
  const PRO = { projetor: 'propresenter', port: 50001 };
  const CASES = [
    ['ProPresenter in the settings', PRO, null, 'ProPresenter', 'Holyrics'],
    ['ProPresenter chosen in the wizard', {}, 'propresenter', 'ProPresenter', 'Holyrics'],
    ['Holyrics chosen back in the wizard', PRO, 'holyrics', 'Holyrics', 'ProPresenter'],
  ];
  for (const [what, settings, choose, name, other] of CASES) {
    const p = await openPage(env, 'index.html', {
      boot: bootstrap({ permissions: PERMS }, { onboarded: false, token: 'tk', modo_biblia: false, ...settings }),
      answers: { holyrics_probe: CONNECTED, logs_status: {}, list_devices: DEVICES },
      pausedClock: T0,
    });
    await p.settle();
    if (choose) {
      await p.page.click(`#wz-prog button[data-prog="${choose}"]`);
      await p.waitForCall('save_settings', (a) => a.patch.projetor === choose);
    }
    await p.page.click('#wz-main');
    await untilStep(p, 2);
    await p.waitForCall('start_preview');
    await level(p, 0.05);
    for (const step of [2, 3, 4]) {
      if (step > 2) {
        await p.page.click('#wz-main');
        await untilStep(p, step);
      }
      const shown = await p.text('#wizard');
      assert.ok(!shown.includes(other), `${what}, step ${step}: ${shown}`);
    }
    assert.equal(await p.text('#wz-step-3 .wz-text'), `Depois disso, é só projetar uma música ou uma leitura no ${name}.`, what);
    assert.equal(await p.text('#wz-step-3 .toggle-row .toggle-title'), `Passar os slides no ${name}`, what);
    assert.equal(await p.page.getAttribute('#wz-live', 'aria-label'), `Passar os slides no ${name}`, what);
    await p.page.click('#wz-main');
    await p.page.waitForSelector('#wizard[hidden]', { state: 'attached' });
    assert.deepEqual((await p.toasts()).at(-1), { text: `Configuração concluída. Projete uma música no ${name}.`, kind: 'ok' }, what);
    assert.equal(await p.page.getAttribute('#s-live', 'aria-label'), `Passar os slides no ${name}`, what);
    assert.deepEqual(p.errors, []);
    await p.close();
  }
});

test('the chosen source stays when the wizard is opened again', async () => {
  const p = await atAudio();
  await p.page.click('#wz-sources button[data-src="out"]');
  await p.page.click('#wz-skip');
  await p.page.waitForSelector('#wizard[hidden]', { state: 'attached' });
  await p.page.click('.nav-btn[data-view="settings"]');
  await p.page.click('#s-redo');
  await p.page.waitForSelector('#wizard:not([hidden])');
  await p.clearCalls();
  await p.page.click('#wz-main');
  await untilStep(p, 2);
  await p.waitForCall('start_preview');
  assert.equal(await p.page.$eval('#wz-sources .sel', (b) => b.dataset.src), 'out');
  assert.equal(await p.page.inputValue('#wz-device'), 'in:bh');
  await p.close();
});
