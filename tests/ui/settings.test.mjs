// "Configurações": program and connection, audio, switches, the moment of the
// slide change and its example, the Bible card and the usage log.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser, openPage, bootstrap, settings } from './bridge-mock.mjs';

let env;
before(async () => { env = await startBrowser(); });
after(async () => { await env.close(); });

const DEVICES = [
  { label: 'in:mic', name: 'MacBook Pro Microphone', kind: 'in', channels: 1 },
  { label: 'in:x32', name: 'X32 USB', kind: 'in', channels: 8 },
  { label: 'in:bh', name: 'BlackHole 2ch', kind: 'in', channels: 2 },
  { label: 'out:spk', name: 'Alto-falantes', kind: 'out', channels: 2 },
];

async function settingsPage(settingsExtra = {}, opts = {}) {
  const { boot = {}, answers = {}, ...rest } = opts;
  const p = await openPage(env, 'index.html', {
    boot: bootstrap(boot, settingsExtra),
    answers: { list_devices: DEVICES, logs_status: { ultimo_envio: null, erro: null }, ...answers },
    ...rest,
  });
  await p.page.click('.nav-btn[data-view="settings"]');
  return p;
}

const saves = async (p) => (await p.calls('save_settings')).map((c) => c.args.patch);
const noteOf = (p) => p.page.$eval('#s-result', (e) => ({ cls: e.className, text: e.innerText }));
const checked = (p, id) => p.page.getAttribute(id, 'aria-checked');

test('the page is filled from the settings view and the bootstrap', async () => {
  const p = await settingsPage({ token: 'abc', host: '', port: 0, live: false, auto_start: true, auto_update: null, send_logs: false }, { boot: { startup: true } });
  assert.equal(await p.page.inputValue('#s-token'), 'abc');
  assert.equal(await p.page.inputValue('#s-host'), '127.0.0.1');
  assert.equal(await p.page.inputValue('#s-port'), '8091');
  assert.equal(await p.page.getAttribute('#s-token', 'type'), 'password');
  assert.deepEqual(
    [await checked(p, '#s-live'), await checked(p, '#s-auto-start'), await checked(p, '#s-startup'), await checked(p, '#s-auto-update'), await checked(p, '#s-send-logs')],
    ['false', 'true', 'true', 'true', 'false'],
  );
  await p.page.click('#s-token-eye');
  assert.equal(await p.page.getAttribute('#s-token', 'type'), 'text');
  assert.equal(await p.visible('#s-pp-find'), false);
  await p.close();
});

test('choosing ProPresenter saves it, loads its own address and renames the page texts', async () => {
  const after = settings({ projetor: 'propresenter', host: '10.0.0.9', port: 0 });
  const p = await settingsPage({}, { answers: { save_settings: after } });
  await p.page.click('#s-prog button[data-prog="propresenter"]');
  await p.waitForCall('save_settings');
  await p.page.waitForFunction(() => document.querySelector('#toasts .toast'));
  assert.deepEqual(await saves(p), [{ projetor: 'propresenter' }]);
  assert.equal(await p.page.inputValue('#s-host'), '10.0.0.9');
  assert.equal(await p.page.inputValue('#s-port'), '', 'no saved ProPresenter port leaves the field empty');
  assert.equal(await p.visible('#s-token-field'), false);
  assert.equal(await p.visible('#s-pp-tip'), true);
  assert.equal(await p.visible('#s-pp-find'), true);
  assert.match(await p.text('#s-card-behaviour'), /Passar os slides no ProPresenter/);
  assert.match(await p.text('#s-prog'), /Holyrics/, 'the selector keeps the name Holyrics');
  assert.match(await p.page.getAttribute('#s-token', 'placeholder'), /criado no Holyrics/);
  assert.deepEqual(await p.toasts(), [{ text: 'Usando o ProPresenter. Clique em Procurar o ProPresenter para preencher a porta.', kind: 'ok' }]);
  assert.deepEqual(await p.calls('power'), [], 'the assistant is off: nothing to restart');
  await p.clearCalls();
  await p.page.click('#s-prog button[data-prog="propresenter"]');
  await p.settle();
  assert.deepEqual(await p.calls('save_settings'), [], 'the chosen program clicked again does nothing');
  await p.answer('save_settings', settings({ projetor: 'holyrics', host: '127.0.0.1', port: 8091 }));
  await p.page.click('#s-prog button[data-prog="holyrics"]');
  await p.page.waitForFunction(() => document.querySelector('#s-port').value === '8091');
  assert.match(await p.text('#s-card-behaviour'), /Passar os slides no Holyrics/);
  await p.close();
});

test('a program change with the assistant on restarts it', async () => {
  const p = await settingsPage({}, { answers: { save_settings: settings({ projetor: 'propresenter', port: 1025 }) } });
  await p.emit({ type: 'power', on: true });
  await p.page.click('#s-prog button[data-prog="propresenter"]');
  await p.waitForCall('power', (a) => a.on === true);
  assert.deepEqual((await p.calls('power')).map((c) => c.args.on), [false, true]);
  assert.equal(await p.page.inputValue('#s-port'), '1025');
  await p.close();
});

test('"Salvar" saves the connection fields trimmed and tells whether it reconnects', async () => {
  for (const on of [false, true]) {
    const p = await settingsPage();
    if (on) await p.emit({ type: 'power', on: true });
    await p.page.fill('#s-token', '  novo-token ');
    await p.page.fill('#s-host', ' 10.1.1.2 ');
    await p.page.fill('#s-port', ' 8092');
    await p.page.click('#s-save');
    await p.page.waitForFunction(() => document.querySelector('#toasts .toast'));
    assert.deepEqual(await saves(p), [{ projetor: 'holyrics', token: 'novo-token', host: '10.1.1.2', port: '8092' }]);
    const text = on ? 'Configuração do Holyrics salva. Reconectando…' : 'Configuração do Holyrics salva.';
    assert.deepEqual(await p.toasts(), [{ text, kind: 'ok' }]);
    assert.deepEqual((await p.calls('power')).map((c) => c.args.on), on ? [false, true] : []);
    await p.close();
  }
});

test('"Salvar" with a port that names no port saves nothing and says so', async () => {
  const p = await settingsPage();
  for (const typed of ['80x1', '', '0', '65536', '-8091', '+', '8 091']) {
    await p.clearCalls();
    await p.typeInto('#s-port', typed);
    await p.page.click('#s-save');
    await p.settle();
    assert.deepEqual(await p.calls('save_settings'), [], `"${typed}" is not saved`);
    assert.equal((await noteOf(p)).text.trim(), 'Porta inválida. Use um número de 1 a 65535, o mesmo que aparece no programa de apresentação.', typed);
    assert.equal(await p.page.inputValue('#s-port'), typed, 'the field keeps what was typed');
    assert.equal(await p.page.evaluate(() => document.activeElement.id), 's-port');
  }
  assert.deepEqual(await p.toasts(), [], 'nothing is said to be saved');
  await p.typeInto('#s-port', '65535');
  await p.page.click('#s-save');
  await p.waitForCall('save_settings');
  assert.equal((await saves(p))[0].port, '65535');
  await p.close();
});

const FIND_CASES = [
  ['found', { found: true, host: '127.0.0.1', port: 55001, name: 'ProPresenter' }, 'ok', 'Achei o ProPresenter na porta 55001 e já salvei.'],
  ['not found elsewhere', { found: false, host: '10.0.0.5' }, 'err', 'Não achei o ProPresenter em 10.0.0.5.'],
  ['not found here', { found: false, host: '127.0.0.1' }, 'err', 'Não achei o ProPresenter neste computador.'],
  ['failed call', { __reject: 'rede' }, 'err', 'Não achei o ProPresenter neste computador.'],
];

test('"Procurar o ProPresenter" fills and saves what it finds, or explains', async () => {
  for (const [name, answer, cls, start] of FIND_CASES) {
    const p = await settingsPage({ projetor: 'propresenter', host: ' 10.0.0.5 ' }, { answers: { propresenter_discover: answer } });
    await p.page.click('#s-pp-find');
    await p.page.waitForFunction(() => document.querySelector('#s-result').textContent !== '');
    assert.deepEqual((await p.calls('propresenter_discover')).map((c) => c.args), [{ host: '10.0.0.5' }], name);
    const note = await noteOf(p);
    assert.ok(note.cls.includes(cls), name);
    assert.ok(note.text.startsWith(start), `${name}: ${note.text}`);
    assert.equal(await p.text('#s-pp-find'), 'Procurar o ProPresenter', 'the button is restored');
    assert.equal(await p.page.isDisabled('#s-pp-find'), false);
    if (answer.found) {
      assert.deepEqual(await saves(p), [{ projetor: 'propresenter', host: '127.0.0.1', port: '55001' }]);
      assert.equal(await p.page.inputValue('#s-port'), '55001');
    } else {
      assert.deepEqual(await saves(p), [], name);
    }
    await p.close();
  }
});

test('a result about a connection stays only while that connection is the one saved', async () => {
  const p = await settingsPage({ projetor: 'propresenter', host: '127.0.0.1', port: 0 }, {
    answers: { propresenter_discover: { found: true, host: '127.0.0.1', port: 50001, name: 'ProPresenter' }, test_connection: { ok: true, missing: [], presenting: null } },
  });
  const note = async () => (await noteOf(p)).text.trim();
  const saveFields = async (port) => {
    const n = (await p.calls('save_settings')).length;
    await p.page.fill('#s-port', port);
    await p.page.click('#s-save');
    await p.page.waitForFunction((k) => window.__mock.calls.filter((c) => c.name === 'save_settings').length > k, n);
    await p.settle();
  };
  await p.page.click('#s-pp-find');
  await p.page.waitForFunction(() => document.querySelector('#s-result').textContent !== '');
  await saveFields('50001');
  assert.equal(await note(), 'Achei o ProPresenter na porta 50001 e já salvei.', 'still what is saved');
  await saveFields('50002');
  assert.equal(await note(), '', 'the port found is no longer the one saved');
  await p.page.click('#s-test');
  await p.page.waitForFunction(() => document.querySelector('#s-result').textContent !== '');
  await saveFields('50002');
  assert.equal(await note(), 'ProPresenter conectado.\nNada no ar agora.', 'the connection tested is the one saved');
  await saveFields('50003');
  assert.equal(await note(), '');
  await p.close();
});

test('the address field completes the dots of typed digits', async () => {
  const p = await settingsPage();
  const CASES = [['192168', '192.168.'], ['1921681', '192.168.1'], ['10', '10'], ['100', '100.'], ['26', '26.'], ['19216811112', '192.168.111.12'], ['srv-igreja', 'srv-igreja']];
  for (const [typed, shown] of CASES) {
    await p.page.fill('#s-host', '');
    await p.page.type('#s-host', typed);
    assert.equal(await p.page.inputValue('#s-host'), shown, typed);
  }
  await p.page.fill('#s-host', '');
  await p.page.type('#s-host', '192');
  await p.page.keyboard.press('Backspace');
  assert.equal(await p.page.inputValue('#s-host'), '192', 'deleting the dot does not put it back');
  await p.close();
});

// Key by key as an operator types an address, dots included: the field only ever adds a
// dot at the end of what is typed, and a dot typed where one stands is that dot.
const ADDRESS_KEYS = [
  ['192.168.1.100', '192.168.1.100'],
  ['127.0.0.1', '127.0.0.1'],
  ['10.0.0.30', '10.0.0.30'],
  ['200.1.1.1', '200.1.1.1'],
  ['192168', '192.168.'],
  ['192168.', '192.168.'],
  ['10..1', '10.1'],
  ['1.2.3.4.5', '1.2.3.4.5'],
  ['1.2.3.4567', '1.2.3.4567'],
  ['1921681{Backspace}{Backspace}5', '192.168.5'],
  ['192.16{ArrowLeft}{ArrowLeft}3', '192.316'],
  ['192.168{Home}{ArrowRight}{ArrowRight}{ArrowRight}.1', '192.1168.'],
  ['192.168.0.1{Home}{Delete}{Delete}{Delete}{Delete}10.', '10.168.0.1'],
  ['192.168.0.1{Control+A}10.0.0.2', '10.0.0.2'],
  ['{Paste:192.168.30}', '192.168.30'],
  ['10.{Paste:200.30}', '10.200.30'],
  ['srv-igreja.local', 'srv-igreja.local'],
];

test('an address typed key by key, dots and corrections included, is what the field holds and what is saved', async () => {
  const p = await settingsPage();
  const shown = [];
  for (const [keys] of ADDRESS_KEYS) {
    await p.typeInto('#s-host', keys);
    shown.push([keys, await p.page.inputValue('#s-host')]);
  }
  assert.deepEqual(shown, ADDRESS_KEYS);
  await p.typeInto('#s-host', '192.168.1.100');
  await p.page.click('#s-save');
  await p.waitForCall('save_settings');
  assert.equal((await saves(p))[0].host, '192.168.1.100');
  await p.close();
});

const TEST_CASES = [
  ['holyrics', { ok: true, missing: [], presenting: 'Santo <b>' }, 'ok', 'Conectado. O token e as permissões estão certos.\nProjetando agora: Santo <b>'],
  ['holyrics', { ok: true, missing: [], presenting: null }, 'ok', 'Conectado. O token e as permissões estão certos.\nNada projetado agora.'],
  ['holyrics', { ok: false, missing: ['ActionNext', 'GetLyrics'] }, 'warn', /^Conectou, mas faltam permissões no token:\s*ActionNext\s*GetLyrics\s*O Holyrics deve ter mostrado/],
  // the engine's sentence alone, said once
  ['holyrics', { ok: false, kind: 'other', error: 'A porta 18191 é de outro programa, não do Holyrics (o vMix usa a 8088). Use a porta do API Server do Holyrics, normalmente 8091.' }, 'err', 'A porta 18191 é de outro programa, não do Holyrics (o vMix usa a 8088). Use a porta do API Server do Holyrics, normalmente 8091.'],
  // a port that is no port: the engine's own answer, not the checklist for an unreachable program
  ['holyrics', { ok: false, kind: 'offline', error: 'Porta inválida.' }, 'err', 'Porta inválida. Use um número de 1 a 65535, o mesmo que aparece no programa de apresentação.'],
  ['propresenter', { ok: false, kind: 'offline', error: 'Porta inválida.' }, 'err', 'Porta inválida. Use um número de 1 a 65535, o mesmo que aparece no programa de apresentação.'],
  ['holyrics', { ok: false, kind: 'token', error: 'x' }, 'err', 'O Holyrics não reconheceu esse token. Confira se copiou inteiro (sem espaços) em Gerenciar permissões.'],
  ['holyrics', { ok: false, kind: 'offline', error: 'x' }, 'err', /^Não foi possível conectar ao Holyrics\.\s*O Holyrics está aberto\?\s*O API Server está ativo \(acesso local\)\?/],
  ['holyrics', { __reject: 'falhou' }, 'err', /^Não foi possível conectar ao Holyrics\./],
  ['propresenter', { ok: true, missing: [], presenting: 'Culto' }, 'ok', 'ProPresenter conectado.\nNo ar agora: Culto'],
  ['propresenter', { ok: true, missing: [], presenting: null }, 'ok', 'ProPresenter conectado.\nNada no ar agora.'],
  ['propresenter', { ok: false, kind: 'offline', error: 'x' }, 'err', /^Não foi possível conectar ao ProPresenter\.\s*O ProPresenter está aberto \(versão 7\.9 ou mais nova\)\?/],
  ['propresenter', { ok: false, kind: 'other', error: 'A porta 8088 é de outro programa, não do ProPresenter. Use a porta que o ProPresenter mostra em Configurações › Rede.' }, 'err', 'A porta 8088 é de outro programa, não do ProPresenter. Use a porta que o ProPresenter mostra em Configurações › Rede.'],
  // an answer that began and stalled: the program is there, too slow; not closed
  ['holyrics', { ok: false, kind: 'offline', lenta: true, error: 'CheckPermissions: a resposta não chegou inteira a tempo' }, 'err', 'O Holyrics começou a responder, mas devagar demais: a resposta não chegou inteira a tempo. Confira se o computador do Holyrics e a rede não estão sobrecarregados e teste de novo.'],
  ['propresenter', { ok: false, kind: 'offline', lenta: true, error: '/version: a resposta não chegou inteira a tempo' }, 'err', 'O ProPresenter começou a responder, mas devagar demais: a resposta não chegou inteira a tempo. Confira se o computador do ProPresenter e a rede não estão sobrecarregados e teste de novo.'],
  // an answer too large to read names the question it answered; no permission is said missing
  ['holyrics', { ok: false, kind: 'api', grande: true, error: 'CheckPermissions: a resposta passa do tamanho que o Sambriquel lê' }, 'err', 'O Holyrics mandou uma resposta grande demais à conferência das permissões do token. O Sambriquel não lê uma resposta desse tamanho; confira se a porta é a do API Server do Holyrics.'],
  ['propresenter', { ok: false, kind: 'api', grande: true, error: '/version: a resposta passa do tamanho que o Sambriquel lê' }, 'err', 'O ProPresenter mandou uma resposta grande demais à pergunta da versão. O Sambriquel não lê uma resposta desse tamanho; confira se a porta é a de Configurações › Rede do ProPresenter.'],
  // an error of the program's own is shown as it came
  ['holyrics', { ok: false, kind: 'api', error: 'CheckPermissions: algo <deu> errado' }, 'err', 'O Holyrics respondeu com erro à conferência das permissões do token: CheckPermissions: algo <deu> errado'],
  ['propresenter', { ok: false, kind: 'api', error: '/version: o ProPresenter respondeu 500 Internal Server Error' }, 'err', 'O ProPresenter respondeu com erro à pergunta da versão: /version: o ProPresenter respondeu 500 Internal Server Error'],
];

test('the connection test sends the fields as typed and shows its verdict', async () => {
  for (const [prog, answer, cls, text] of TEST_CASES) {
    const p = await settingsPage({ projetor: prog }, { answers: { test_connection: answer } });
    await p.page.fill('#s-host', ' 10.0.0.2');
    await p.page.fill('#s-port', '8091 ');
    if (prog === 'holyrics') await p.page.fill('#s-token', ' tk ');
    await p.page.click('#s-test');
    await p.page.waitForFunction(() => document.querySelector('#s-result').textContent !== '');
    const [call] = await p.calls('test_connection');
    assert.deepEqual(call.args, { host: ' 10.0.0.2', port: '8091 ', token: prog === 'holyrics' ? ' tk ' : 'tok', projetor: prog });
    const note = await noteOf(p);
    assert.ok(note.cls.includes(cls), `${JSON.stringify(answer)}: ${note.cls}`);
    if (typeof text === 'string') assert.equal(note.text.trim(), text);
    else assert.match(note.text, text);
    assert.deepEqual(await p.calls('save_settings'), [], 'the test saves nothing');
    assert.equal(await p.text('#s-test'), 'Testar conexão');
    await p.close();
  }
});

test('the device list groups the inputs and keeps the saved device', async () => {
  const p = await settingsPage({ device: 'in:x32', channel: 5 });
  const groups = await p.page.$$eval('#s-device optgroup', (gs) => gs.map((g) => [g.label, [...g.children].map((o) => [o.value, o.textContent])]));
  assert.deepEqual(groups, [
    ['Entradas — microfone / interface', [['in:mic', 'MacBook Pro Microphone'], ['in:x32', 'X32 USB (8 canais)']]],
    ['Som do computador — monitores das saídas', [['in:bh', 'BlackHole 2ch']]],
  ]);
  assert.equal(await p.page.$eval('#s-device option', (o) => o.textContent), 'Padrão do sistema (microfone)');
  assert.equal(await p.page.inputValue('#s-device'), 'in:x32');
  const channels = await p.page.$$eval('#s-channel option', (os) => os.map((o) => [o.value, o.textContent]));
  assert.deepEqual(channels[0], ['all', 'Todos (mistura)']);
  assert.deepEqual(channels.slice(1).map((c) => c[1]), ['Canal 1', 'Canal 2', 'Canal 3', 'Canal 4', 'Canal 5', 'Canal 6', 'Canal 7', 'Canal 8']);
  assert.equal(await p.page.inputValue('#s-channel'), '5');
  await p.close();

  const q = await settingsPage({ device: 'in:sumiu', channel: 9 }, { answers: { list_devices: [] } });
  assert.deepEqual(await q.page.$$eval('#s-device option', (os) => os.map((o) => o.textContent)), ['Padrão do sistema (microfone)']);
  assert.equal(await q.page.inputValue('#s-device'), '');
  assert.equal(await q.page.inputValue('#s-channel'), 'all', 'channel 9 on a 2-channel device is the mix');
  assert.equal(await q.page.$$eval('#s-channel option', (os) => os.length), 3);
  await q.close();
});

test('the outputs\' monitors, in English or Portuguese, are listed with the computer\'s sound and can be kept', async () => {
  const devices = [
    { label: 'Entrada: Monitor of Built-in Audio Analog Stereo', name: 'Monitor of Built-in Audio Analog Stereo', kind: 'in', channels: 2 },
    { label: 'Entrada: Monitor de HDMI', name: 'Monitor de HDMI', kind: 'in', channels: 2 },
    { label: 'Entrada: Microfone USB', name: 'Microfone USB', kind: 'in', channels: 1 },
  ];
  const p = await settingsPage({ device: 'Entrada: Monitor de HDMI' }, { answers: { list_devices: devices } });
  const groups = await p.page.$$eval('#s-device optgroup', (gs) => gs.map((g) => [g.label, [...g.children].map((o) => o.textContent)]));
  assert.deepEqual(groups, [
    ['Entradas — microfone / interface', ['Microfone USB']],
    ['Som do computador — monitores das saídas', ['Monitor of Built-in Audio Analog Stereo', 'Monitor de HDMI']],
  ]);
  assert.equal(await p.page.inputValue('#s-device'), 'Entrada: Monitor de HDMI');
  await p.close();
});

test('a new device saves it with the mix and restarts a running test', async () => {
  const p = await settingsPage({ device: 'in:mic', channel: 0 });
  await p.page.click('#s-audio-test');
  assert.deepEqual((await p.waitForCall('start_preview')).args, { device: 'in:mic', channel: '0' });
  assert.equal(await p.text('#s-audio-test'), 'Parar teste');
  await p.clearCalls();
  await p.page.selectOption('#s-device', 'in:x32');
  await p.waitForCall('start_preview');
  assert.deepEqual(await saves(p), [{ device: 'in:x32', channel: 'all' }]);
  assert.deepEqual((await p.calls('start_preview')).map((c) => c.args), [{ device: 'in:x32', channel: 'all' }]);
  assert.equal(await p.page.$$eval('#s-channel option', (os) => os.length), 9);
  await p.clearCalls();
  await p.page.selectOption('#s-channel', '3');
  await p.waitForCall('start_preview');
  assert.deepEqual(await saves(p), [{ channel: '3' }]);
  await p.clearCalls();
  await p.page.selectOption('#s-device', '');
  await p.waitForCall('save_settings');
  assert.deepEqual(await saves(p), [{ device: null, channel: 'all' }]);
  await p.close();
});

test('with the assistant on, the audio test only points to Ao vivo and a new device warns', async () => {
  const p = await settingsPage();
  await p.emit({ type: 'power', on: true });
  await p.page.click('#s-audio-test');
  await p.settle();
  assert.deepEqual(await p.calls('start_preview'), []);
  assert.equal(await p.text('#s-audio-test'), 'Testar áudio');
  await p.page.selectOption('#s-device', 'in:bh');
  await p.page.waitForFunction(() => document.querySelectorAll('#toasts .toast').length === 2);
  assert.deepEqual((await p.toasts()).map((t) => [t.text, t.kind]), [
    ['Com o programa ligado, o nível aparece na tela Ao vivo.', 'warn'],
    ['O novo dispositivo passa a valer quando você ligar de novo.', 'warn'],
  ]);
  await p.close();
});

test('level events move the bar and the channel meters while the test runs', async () => {
  const p = await settingsPage({ device: 'in:x32', channel: null });
  await p.emit({ type: 'level', level: 0.5, channels: [0, 0.1, 0, 0], suggest: 1 });
  assert.equal(await p.page.$eval('#s-level', (e) => e.style.width), '', 'no test: nothing drawn');
  await p.page.click('#s-audio-test');
  await p.waitForCall('start_preview');
  await p.emit({ type: 'level', level: 0.1, channels: [0.01, 0.1], suggest: 1 });
  assert.equal(await p.page.$eval('#s-level', (e) => e.style.width), '45%');
  assert.equal(await p.visible('#s-meters'), false, 'two channels: no meters');
  await p.emit({ type: 'level', level: 0.5, channels: [0, 0.1, 0.02, 0], suggest: null });
  assert.equal(await p.page.$eval('#s-level', (e) => e.style.width), '100%');
  assert.equal(await p.visible('#s-meters'), true);
  const heights = await p.page.$$eval('#s-meters .meter-fill', (fs) => fs.map((f) => f.style.height));
  assert.deepEqual(heights, ['0%', '45%', '9%', '0%']);
  assert.deepEqual(await p.page.$$eval('#s-meters .meter', (bs) => bs.map((b) => b.title)), ['Usar o canal 1', 'Usar o canal 2', 'Usar o canal 3', 'Usar o canal 4']);
  assert.equal(await p.text('#s-meters .meter-line'), 'Peça para alguém cantar no microfone da voz: o canal que se mexer é o certo.');
  await p.emit({ type: 'level', level: 0.5, channels: [0, 0.1, 0.02, 0], suggest: 1 });
  assert.equal(await p.text('#s-meters .meter-line'), 'Canal 2 tem voz. Usar o canal 2');
  assert.deepEqual(await p.page.$$eval('#s-meters .meter', (bs) => bs.map((b) => b.classList.contains('voice'))), [false, true, false, false]);
  await p.clearCalls();
  await p.page.click('#s-meters .meter-line button');
  await p.waitForCall('start_preview');
  assert.deepEqual(await saves(p), [{ channel: '1' }]);
  await p.emit({ type: 'level', level: 0.5, channels: [0, 0.1, 0.02, 0], suggest: 1 });
  assert.equal(await p.text('#s-meters .meter-line'), '✓ Usando o Canal 2, que é o que tem voz agora.');
  assert.deepEqual(await p.page.$$eval('#s-meters .meter', (bs) => bs.map((b) => b.classList.contains('sel'))), [false, true, false, false]);
  await p.clearCalls();
  await p.page.click('#s-meters .meter >> nth=3');
  await p.waitForCall('save_settings');
  assert.deepEqual(await saves(p), [{ channel: '3' }]);
  await p.page.click('#s-audio-test');
  await p.waitForCall('stop_preview');
  assert.equal(await p.page.$eval('#s-level', (e) => e.style.width), '0%');
  assert.equal(await p.visible('#s-meters'), false);
  await p.close();
});

test('leaving the page stops a running audio test', async () => {
  const p = await settingsPage();
  await p.page.click('#s-audio-test');
  await p.waitForCall('start_preview');
  await p.page.click('.nav-btn[data-view="live"]');
  await p.waitForCall('stop_preview');
  await p.clearCalls();
  await p.page.click('.nav-btn[data-view="help"]');
  await p.settle();
  assert.deepEqual(await p.calls('stop_preview'), [], 'no test, nothing to stop');
  await p.close();
});

test('the switches save their keys; start at login shows what the program answers', async () => {
  const p = await settingsPage({ live: true, auto_start: false, auto_update: true, send_logs: true }, { answers: { set_startup: false } });
  for (const [id, patch] of [['#s-live', { live: false }], ['#s-auto-start', { auto_start: true }], ['#s-auto-update', { auto_update: false }], ['#s-send-logs', { send_logs: false }]]) {
    await p.clearCalls();
    await p.page.click(id);
    await p.waitForCall('save_settings');
    assert.deepEqual(await saves(p), [patch]);
    assert.equal(await checked(p, id), String(Object.values(patch)[0]), id);
  }
  assert.equal(await p.page.$eval('#mode-watch', (b) => b.classList.contains('sel')), true, 'the live page follows');
  await p.page.click('#s-startup');
  assert.deepEqual((await p.waitForCall('set_startup')).args, { enabled: true });
  await p.settle();
  assert.equal(await checked(p, '#s-startup'), 'false', 'the answer wins');
  await p.page.click('.nav-btn[data-view="live"]');
  await p.page.click('#mode-live');
  await p.page.waitForFunction(() => document.querySelector('#s-live').getAttribute('aria-checked') === 'true');
  await p.close();
});

const DELAY_CASES = [
  [0.2, 0, 'Na hora', 'troca assim que ele reconhece a última palavra · recomendado', 'troca enquanto a última palavra ainda soa'],
  [null, 0, 'Na hora', 'troca assim que ele reconhece a última palavra · recomendado', 'troca enquanto a última palavra ainda soa'],
  [0.7, 0.5, 'Espera +0,5 s', 'espera a nota longa acabar', 'troca 0,0 s depois que a nota acaba'],
  [0.5, 0.3, 'Espera +0,3 s', 'um pouco depois da última palavra', 'troca enquanto a última palavra ainda soa'],
  [1.0, 0.8, 'Espera +0,8 s', 'espera a nota longa acabar', 'troca 0,3 s depois que a nota acaba'],
  [1.3, 1.1, 'Espera +1,1 s', 'para louvor bem lento', 'troca 0,6 s depois que a nota acaba'],
  [3.0, 1.5, 'Espera +1,5 s', 'para louvor bem lento', 'troca 1,0 s depois que a nota acaba'],
  [0, -0.2, 'Adianta 0,2 s', 'troca um pouco antes de acabar a frase', 'troca 0,2 s antes da última palavra'],
  [-0.6, -0.8, 'Adianta 0,8 s', 'a igreja já vê a próxima frase antes de acabar esta', 'troca 0,8 s antes da última palavra'],
  [-1.3, -1.5, 'Adianta 1,5 s', 'a igreja já vê a próxima frase antes de acabar esta', 'troca 1,5 s antes da última palavra'],
];

test('the stored delay places the slider and names the moment of the change', async () => {
  for (const [stored, x, value, desc, caption] of DELAY_CASES) {
    const p = await settingsPage({ advance_delay_s: stored });
    assert.equal(Number(await p.page.inputValue('#s-delay')), x, String(stored));
    assert.equal(await p.text('#s-delay-value'), value, String(stored));
    assert.equal(await p.text('#s-delay-desc'), desc, String(stored));
    assert.equal(await p.text('#s-ex-caption'), caption, String(stored));
    await p.close();
  }
});

test('dragging redraws without saving; releasing saves 0.2 plus the slider', async () => {
  const p = await settingsPage({ advance_delay_s: 0.2 });
  await p.page.$eval('#s-delay', (e) => { e.value = '-0.3'; e.dispatchEvent(new Event('input')); });
  assert.equal(await p.text('#s-delay-value'), 'Adianta 0,3 s');
  assert.deepEqual(await p.calls('save_settings'), []);
  await p.page.$eval('#s-delay', (e) => e.dispatchEvent(new Event('change')));
  await p.waitForCall('save_settings');
  assert.deepEqual(await saves(p), [{ advance_delay_s: -0.1 }]);
  await p.close();
});

test('the example sings the slide and changes it at the chosen moment', async () => {
  const T0 = new Date('2026-03-01T10:00:00');
  const p = await openPage(env, 'index.html', { boot: bootstrap({}, { advance_delay_s: 0.7 }), pausedClock: T0, answers: { logs_status: {} } });
  // x = 0.5: the change comes at 2.6 + 0.2 + 0.5 = 3.3 s; the loop lasts 4.9 s.
  const wordMark = await p.page.$eval('#s-ex-mark-word', (e) => parseFloat(e.style.left));
  const changeMark = await p.page.$eval('#s-ex-mark-change', (e) => parseFloat(e.style.left));
  assert.ok(Math.abs(wordMark - (2.6 / 4.9) * 100) < 0.01, String(wordMark));
  assert.ok(Math.abs(changeMark - (3.3 / 4.9) * 100) < 0.01, String(changeMark));
  await p.page.click('.nav-btn[data-view="settings"]');
  await p.page.$eval('#s-delay', (e) => e.dispatchEvent(new Event('input'))); // restarts the example at this instant
  const lit = () => p.page.$$eval('#s-ex-lines .w.lit', (ws) => ws.length);
  const frame = async () => ({ label: await p.text('#s-ex-label'), lit: await lit(), held: await p.page.$$eval('#s-ex-lines .w.held', (ws) => ws.length), fading: await p.page.$eval('#s-ex-slide', (e) => e.classList.contains('fading')) });
  await p.page.clock.runFor(500); // 0.5 s: ⌈0.5 ÷ 2.6 × 6⌉ = 2 words
  assert.deepEqual(await frame(), { label: 'Slide 3', lit: 2, held: 0, fading: false });
  await p.page.clock.runFor(1500); // 2.0 s: 5 words
  assert.deepEqual(await frame(), { label: 'Slide 3', lit: 5, held: 0, fading: false });
  await p.page.clock.runFor(800); // 2.8 s: all seven, the last one held
  assert.deepEqual(await frame(), { label: 'Slide 3', lit: 7, held: 1, fading: false });
  await p.page.clock.runFor(600); // 3.4 s: fading out after the change
  assert.deepEqual(await frame(), { label: 'Slide 3', lit: 7, held: 0, fading: true });
  await p.page.clock.runFor(300); // 3.7 s: the next slide
  assert.equal(await p.text('#s-ex-label'), 'Slide 4');
  assert.equal(await p.text('#s-ex-lines'), 'Hoje eu vivo\npra te adorar');
  const held = await p.page.$eval('#s-ex-held', (e) => parseFloat(e.style.width));
  assert.ok(Math.abs(held - (0.7 / 4.9) * 100) < 0.5, String(held));
  await p.page.clock.runFor(1300); // 5.0 s: a new loop at 0.1 s
  assert.equal(await p.text('#s-ex-label'), 'Slide 3');
  await p.page.click('.nav-btn[data-view="live"]');
  const before = await p.text('#s-ex-label');
  await p.page.clock.runFor(3600);
  assert.equal(await p.text('#s-ex-label'), before, 'off screen the example stands still');
  await p.close();
});

test('the Bible card tells the learned cut and follows its event', async () => {
  const p = await settingsPage({ leitura_corte: { limite: 0 }, projetor: 'propresenter' });
  assert.equal(await p.text('#s-bible-cut'), 'O Sambriquel descobre sozinho, ao abrir uma leitura no Holyrics, se ele divide versículos compridos e com quantos caracteres.');
  await p.emit({ type: 'leitura_corte', limite: 120 });
  assert.equal(await p.text('#s-bible-cut'), 'Holyrics divide versículo com mais de 120 caracteres em dois ou mais slides ("Dividir versículos compridos"). O Sambriquel divide igual e troca no meio do versículo.');
  assert.match(await p.text('#s-card-bible'), /aberta no Holyrics ou no ProPresenter/, 'the card keeps the name Holyrics');
  await p.close();
});

// Where the operator looks for the Bible's settings, the card says what cannot work on an
// installation whose files cannot be checked, with the Bible moments on or off.
test('the Bible card says what does not work without the maker\'s digests', async () => {
  const refused = { estado: 'erro', erro: 'sem como conferir', motivo: 'sem_digesto' };
  const reason = ' nesta instalação: ela veio sem a lista oficial que confere os arquivos de que ele precisa. Quem instalou o Sambriquel pode acrescentar essa lista (veja “Local models” no README).';
  const CASES = [
    [{ modelos: {} }, ''],
    [{ leitura_pronta: false, modelos: { leitura: { estado: 'erro', erro: 'sem rede' } } }, ''],
    [{ leitura_pronta: false, modelos: { leitura: refused } }, 'O Sambriquel não acompanha a leitura da Bíblia' + reason],
    [{ citacao_pronta: false, modo_biblia: false, modelos: { citacao: refused } }, 'O Sambriquel não avisa das citações da pregação' + reason],
    [{ leitura_pronta: false, citacao_pronta: false, modelos: { leitura: refused, citacao: refused } }, 'O Sambriquel não acompanha a leitura da Bíblia nem avisa das citações da pregação' + reason],
    [{ leitura_pronta: true, modelos: { leitura: refused } }, ''], // the files were put in place by hand
  ];
  const here = (p) => p.page.$eval('#s-bible-here', (e) => (e.hidden ? '' : e.textContent));
  for (const [extra, text] of CASES) {
    const p = await settingsPage(extra);
    assert.equal(await here(p), text, JSON.stringify(extra));
    await p.close();
  }
  // Known only after the page is filled: the download's announcement redraws the card.
  const p = await settingsPage({ leitura_pronta: false, modelos: {} });
  assert.equal(await here(p), '');
  await p.emit({ type: 'modelos', pacote: 'leitura', ...refused });
  assert.equal(await here(p), 'O Sambriquel não acompanha a leitura da Bíblia' + reason);
  await p.close();
});

const T_LOGS = new Date('2026-03-10T15:00:00');
const at = (iso) => Math.floor(new Date(iso).getTime() / 1000);
const STATUS_CASES = [
  [{ ultimo_envio: at('2026-03-10T08:05:00'), erro: null }, 'Último envio: hoje às 08:05.'],
  [{ ultimo_envio: at('2026-03-09T23:59:00'), erro: null }, 'Último envio: ontem às 23:59.'],
  [{ ultimo_envio: at('2026-02-28T07:30:00'), erro: 'HTTP 500' }, 'Último envio: 28/02 às 07:30. A última tentativa não deu certo (HTTP 500); ele tenta de novo sozinho.'],
  [{ ultimo_envio: null, erro: null }, 'Ainda não enviou nenhum registro.'],
  [{ ultimo_envio: 0, erro: null }, 'Ainda não enviou nenhum registro.'],
  [{ ultimo_envio: 0, erro: 'HTTP 500' }, 'Ainda não enviou nenhum registro. A última tentativa não deu certo (HTTP 500); ele tenta de novo sozinho.'],
  [{ __reject: 'falhou' }, ''],
];

test('the usage-log line tells the last upload in local time', async () => {
  for (const [answer, line] of STATUS_CASES) {
    const p = await settingsPage({}, { pausedClock: T_LOGS, answers: { logs_status: answer } });
    await p.settle();
    assert.equal(await p.text('#s-logs-status'), line);
    await p.close();
  }
});

const SEND_CASES = [
  [{ ok: true, enviados: 2, erro: null }, 'Registro enviado ao suporte.', 'ok'],
  [{ ok: true, enviados: 0, erro: null }, 'O suporte já tem o registro mais recente.', 'ok'],
  [{ ok: false, enviados: 0, erro: 'sem credencial' }, 'Não foi possível enviar agora. sem credencial', 'warn'],
  [{ __reject: 'caiu a rede' }, 'Não foi possível enviar agora. caiu a rede', 'warn'],
];

test('"Enviar agora" sends, tells the outcome and redraws the line', async () => {
  for (const [answer, text, kind] of SEND_CASES) {
    const p = await settingsPage({}, { answers: { send_logs_now: answer } });
    await p.clearCalls();
    await p.page.click('#s-logs-now');
    await p.waitForCall('logs_status');
    assert.deepEqual(await p.toasts(), [{ text, kind }]);
    assert.equal(await p.text('#s-logs-now'), 'Enviar agora');
    await p.close();
  }
  const p = await settingsPage();
  await p.page.click('#s-logs-open');
  await p.waitForCall('open_logs');
  await p.close();
});

test('the refresh button reads the devices again and refills the page', async () => {
  const p = await settingsPage({ device: 'in:nova' });
  assert.equal(await p.page.inputValue('#s-device'), '', 'not listed yet');
  await p.answer('list_devices', [...DEVICES, { label: 'in:nova', name: 'Interface nova', kind: 'in', channels: 6 }]);
  await p.clearCalls();
  await p.page.click('#s-dev-refresh');
  await p.page.waitForFunction(() => document.querySelector('#toasts .toast'));
  assert.deepEqual((await p.calls()).map((c) => c.name).slice(0, 1), ['list_devices']);
  assert.equal(await p.page.inputValue('#s-device'), 'in:nova');
  assert.equal(await p.page.$$eval('#s-channel option', (os) => os.length), 7);
  assert.deepEqual(await p.toasts(), [{ text: 'Lista de áudio atualizada.', kind: '' }]);
  await p.close();
});

test('"Refazer configuração inicial" hands the audio input over to the wizard', async () => {
  const p = await settingsPage({}, { answers: { holyrics_probe: { running: false, api: false, token: 'unknown', missing: [], required: [] } } });
  await p.page.click('#s-audio-test');
  await p.waitForCall('start_preview');
  await p.clearCalls();
  await p.page.click('#s-redo');
  await p.page.waitForSelector('#wizard:not([hidden])');
  await p.waitForCall('stop_preview');
  assert.equal(await p.text('#s-audio-test'), 'Testar áudio');
  await p.emit({ type: 'level', level: 0.2, channels: [], suggest: null });
  assert.equal(await p.page.$eval('#s-level', (e) => e.style.width), '0%', 'the settings meter no longer follows');
  await p.close();
});
