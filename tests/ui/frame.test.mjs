// The main window's frame: start-up, bridge wait, bars, toasts, title bar,
// navigation, the program's name in fixed texts, escaping and the dispatch.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser, openPage, bootstrap } from './bridge-mock.mjs';

let env;
before(async () => { env = await startBrowser(); });
after(async () => { await env.close(); });

test('start-up calls bootstrap, asks for the devices, fills the settings, then logs that the page is ready', async () => {
  const devices = [{ label: 'Mesa', name: 'mesa', kind: 'in', channels: 2 }, { label: 'Fone', name: 'fone', kind: 'out', channels: 2 }];
  const p = await openPage(env, 'index.html', { answers: { list_devices: devices } });
  await p.waitForCall('log_js', (a) => a.msg.startsWith('lista de áudio'));
  assert.deepEqual((await p.calls()).map((c) => c.name), ['bootstrap', 'list_devices', 'logs_status', 'log_js', 'log_js']);
  const [ready, ...rest] = await p.logs();
  assert.match(ready, /^interface pronta \(onboarded=true; desde o início da página: scripts \d+ ms, ponte \d+ ms, bootstrap \d+ ms, pintura (\d+ ms|nenhuma), pronta \d+ ms\)$/);
  assert.deepEqual(rest, ['lista de áudio: 2 dispositivos']);
  assert.equal(await p.text('#versao'), 'versão 3.8.9');
  assert.equal(await p.text('#pill'), 'Desligado');
  assert.equal(await p.text('#power'), 'Ligar');
  assert.equal(await p.visible('#view-live'), true);
  assert.deepEqual(p.errors, []);
  await p.close();
});

// The sound server may take seconds to list its devices: the page is ready without the
// list, the saved device is not shown as gone meanwhile, and the pickers fill when it comes.
const AUDIO = [{ label: 'in:mesa', name: 'Mesa', kind: 'in', channels: 8 }, { label: 'in:mic', name: 'Microfone', kind: 'in', channels: 2 }];
const pickers = (p) => p.page.evaluate(() => ['s-device', 's-channel', 's-audio-test'].map((id) => {
  const e = document.getElementById(id);
  return { id, disabled: e.disabled, value: e.value ?? null, options: e.options ? e.options.length : null };
}));
const LATE_LISTS = [
  ['answered late', AUDIO, 'lista de áudio: 2 dispositivos', [
    { id: 's-device', disabled: false, value: 'in:mesa', options: 3 },
    { id: 's-channel', disabled: false, value: '5', options: 9 },
    { id: 's-audio-test', disabled: false, value: '', options: null },
  ]],
  ['refused', { __reject: 'sem servidor de som' }, 'lista de áudio: sem servidor de som', null],
];

test('the page is ready before the device list comes, and the audio pickers fill when it comes', async () => {
  for (const [name, answer, logged, after] of LATE_LISTS) {
    const p = await openPage(env, 'index.html', {
      boot: bootstrap({}, { device: 'in:mesa', channel: 5 }),
      answers: { list_devices: { __held: true }, logs_status: {} },
    });
    const ready = /^interface pronta \(onboarded=true; /;
    assert.deepEqual((await p.logs()).map((l) => ready.test(l)), [true], name);
    assert.equal(await p.visible('#view-live'), true, name);
    const waiting = await pickers(p);
    assert.deepEqual(waiting.map((e) => e.disabled), [true, true, true], `${name}: the pickers wait for the list`);
    await p.release('list_devices', answer);
    await p.waitForCall('log_js', (a) => a.msg.startsWith('lista de áudio'));
    assert.deepEqual((await p.logs()).map((l) => (ready.test(l) ? 'pronta' : l)), ['pronta', logged], name);
    assert.deepEqual(await pickers(p), after ?? waiting, name);
    assert.deepEqual(p.errors, [], name);
    await p.close();
  }
});

test('a session already running at start shows the assistant on', async () => {
  const p = await openPage(env, 'index.html', { boot: bootstrap({ running: true }) });
  assert.equal(await p.text('#power'), 'Desligar');
  assert.equal(await p.text('#pill'), 'Conectando…');
  await p.close();
});

for (const [delay, starts] of [[4900, true], [5200, false]]) {
  test(`a bridge that appears after ${delay} ms ${starts ? 'still starts' : 'leaves the page static'}`, async () => {
    const p = await openPage(env, 'index.html', { bridgeDelayMs: delay, pausedClock: new Date('2026-03-01T10:00:00'), waitReady: false });
    for (let t = 0; t < 7000; t += 50) await p.page.clock.runFor(50); // one poll at a time
    await p.settle();
    const names = (await p.calls()).map((c) => c.name);
    if (starts) {
      assert.deepEqual(names.slice(0, 2), ['bootstrap', 'list_devices']);
    } else {
      assert.deepEqual(names, []);
      assert.equal(await p.text('#pill'), 'Desligado');
    }
    await p.close();
  });
}

test('a failing bootstrap ends the start-up with a log line', async () => {
  const p = await openPage(env, 'index.html', { answers: { bootstrap: { __reject: 'sem estado' } }, waitReady: false });
  const line = await p.waitForCall('log_js', (a) => a.msg.startsWith('falha ao iniciar: '));
  assert.match(line.args.msg, /sem estado/);
  assert.deepEqual(await p.calls('list_devices'), []);
  await p.close();
});

test('a pending update shows the update bar; release notes show their lines', async () => {
  const boot = bootstrap({
    pending_update: { type: 'update_available', version: '3.9.0', notes: 'Correções', retry: false },
    novidades: { version: '3.8.9', linhas: ['Leitura mais rápida', 'Aviso <novo>'] },
  });
  const p = await openPage(env, 'index.html', { boot });
  assert.equal(await p.text('#update-text'), 'Versão nova 3.9.0 disponível. Correções');
  assert.equal(await p.visible('#update-now'), true);
  assert.equal(await p.text('#notes-title'), 'O que mudou na versão 3.8.9');
  assert.deepEqual(await p.page.$$eval('#notes-list li', (l) => l.map((e) => e.textContent)), ['Leitura mais rápida', 'Aviso <novo>']);
  await p.page.click('#notes-ok');
  assert.equal(await p.visible('#notes-bar'), false);
  await p.close();
});

test('release notes with no lines show no bar', async () => {
  const p = await openPage(env, 'index.html', { boot: bootstrap({ novidades: { version: '3.8.9', linhas: [] } }) });
  assert.equal(await p.visible('#notes-bar'), false);
  assert.equal(await p.visible('#update-bar'), false);
  await p.close();
});

const UPDATE_CASES = [
  [{ type: 'update_available', version: '3.9.0', notes: '', retry: true }, 'Você ainda está na versão anterior. Confira se abriu o Sambriquel instalado e tente atualizar para 3.9.0 quando puder.', true],
  [{ type: 'update_available', version: '3.9.0', notes: '' }, 'Versão nova 3.9.0 disponível.', true],
  [{ type: 'update_progress', pct: 42 }, 'Baixando a atualização… 42%', false],
  [{ type: 'update_installing', version: '3.9.0' }, 'Instalando a versão 3.9.0. O Sambriquel vai fechar e abrir de novo.', false],
  [{ type: 'update_failed', version: '3.9.0' }, 'Não foi possível atualizar agora. Tente novamente ou reinstale pelo site do Sambriquel.', true],
];

test('the update events set the bar text and its buttons', async () => {
  const p = await openPage(env, 'index.html');
  for (const [event, text, buttons] of UPDATE_CASES) {
    await p.emit(event);
    assert.equal(await p.text('#update-text'), text, event.type);
    assert.equal(await p.visible('#update-buttons'), buttons, event.type);
  }
  await p.page.click('#update-later');
  assert.equal(await p.visible('#update-bar'), false);
  await p.emit({ type: 'update_progress', pct: 7 });
  assert.equal(await p.visible('#update-bar'), true);
  await p.close();
});

test('"Atualizar agora" asks first only while an item is being followed', async () => {
  const p = await openPage(env, 'index.html', { answers: { install_update: { __reject: 'sem espaço no disco' } } });
  const dialogs = [];
  p.page.on('dialog', (d) => { dialogs.push(d.message()); d.dismiss(); });
  await p.emit({ type: 'power', on: true });
  await p.emit({ type: 'update_available', version: '3.9.0' });
  await p.page.click('#update-now');
  await p.waitForCall('install_update');
  assert.deepEqual(dialogs, []);
  assert.equal(await p.text('#update-text'), 'Não foi possível atualizar agora. sem espaço no disco');
  assert.equal(await p.visible('#update-now'), true);

  await p.clearCalls();
  await p.emit({ type: 'song_start', name: 'Grande é o Senhor', slides: [{ n: 1, text: 'a' }], leitura: false });
  await p.emit({ type: 'status', holyrics: 'ok', song: 'Grande é o Senhor', slide: 1, mode: 'automático', listening: true, level: 0.1 });
  await p.page.click('#update-now');
  await p.settle();
  assert.deepEqual(dialogs, ['Atualizar agora desliga o Sambriquel por uns 30 segundos. Continuar?']);
  assert.deepEqual(await p.calls('install_update'), []);
  await p.close();
});

test('toasts stack, newest at the bottom; errors stay 7 s, the others 4 s', async () => {
  const p = await openPage(env, 'index.html', { clock: new Date('2026-03-01T10:00:00') });
  // Far enough ahead that a slow machine's round trip cannot pass it first.
  await p.page.clock.pauseAt((await p.page.evaluate(() => Date.now())) + 3000);
  await p.emit({ type: 'error', msg: 'primeiro' });
  await p.emit({ type: 'error', msg: 'segundo' });
  await p.emit({ type: 'info', msg: 'terceiro' });
  assert.deepEqual(await p.toasts(), [{ text: 'primeiro', kind: 'err' }, { text: 'segundo', kind: 'err' }, { text: 'terceiro', kind: 'warn' }]);
  await p.page.clock.runFor(4100);
  assert.deepEqual((await p.toasts()).map((t) => t.text), ['primeiro', 'segundo']);
  await p.page.clock.runFor(3000);
  assert.deepEqual(await p.toasts(), []);
  await p.close();
});

test('events the page does not handle change nothing', async () => {
  const p = await openPage(env, 'index.html');
  // The wave sizes its canvas in the first animation frames: let them pass.
  await p.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const before = await p.page.evaluate(() => document.body.innerHTML);
  for (const type of ['update_none', 'inicio', 'transcript', 'executed', 'nada_disso']) await p.emit({ type, msg: 'x', text: 'y' });
  await p.emit({ msg: 'sem tipo' });
  await p.emit(null);
  assert.equal(await p.page.evaluate(() => document.body.innerHTML), before);
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('texts from events are escaped before they reach the page', async () => {
  const p = await openPage(env, 'index.html');
  const evil = '<img src=x onerror="window.__pwned=1">';
  await p.emit({ type: 'error', msg: evil });
  await p.emit({ type: 'song_start', name: evil, slides: [{ n: 1, text: evil }], leitura: false });
  await p.emit({ type: 'update_available', version: evil, notes: evil });
  await p.emit({ type: 'holyrics_problem', kind: 'offline', host: evil, port: 1 });
  await p.emit({ type: 'power', on: true });
  await p.emit({ type: 'status', holyrics: 'desconectado', song: '', mode: 'automático' });
  assert.equal(await p.page.locator('img:not(#wz-pic)').count(), 0, 'only the wizard\'s own guide picture');
  assert.equal(await p.page.evaluate(() => window.__pwned), undefined);
  assert.match(await p.text('#feed'), /<img src=x/);
  assert.match(await p.text('#idle-text'), /<img src=x onerror="window.__pwned=1">:1/);
  assert.equal((await p.toasts())[0].text, evil);
  await p.close();
});

test('both escapers escape the single quote as well', async () => {
  const p = await openPage(env, 'index.html');
  const got = await p.page.evaluate(async () => {
    const [a, b] = await Promise.all([import('./js/state.js'), import('./js/montar-estado.js')]);
    const s = `x' onmouseover='y"<&>`;
    return [a.esc(s), b.esc(s)];
  });
  assert.deepEqual(got, Array(2).fill('x&#39; onmouseover=&#39;y&quot;&lt;&amp;&gt;'));
  await p.close();
});

test('title bar buttons drive the current window; no window object removes the strip', async () => {
  let p = await openPage(env, 'index.html');
  for (const id of ['#win-min', '#win-max', '#win-close']) await p.page.click(id);
  assert.deepEqual((await p.calls()).filter((c) => c.name.startsWith('janela.')).map((c) => c.name), ['janela.minimize', 'janela.toggleMaximize', 'janela.close']);
  assert.deepEqual(await p.page.$$eval('[data-arrastar]', (es) => es.map((e) => e.className)), ['titlebar-drag', 'brand', 'brand'], 'the strip, the sidebar\'s brand and the wizard\'s');
  await p.close();

  p = await openPage(env, 'index.html', { janela: null });
  assert.equal(await p.page.locator('#titlebar').count(), 0);
  await p.close();

  p = await openPage(env, 'index.html', { boot: bootstrap({ os: 'macos' }) });
  assert.equal(await p.visible('#win-close'), false);
  await p.close();
});

test('the fixed texts speak of this computer and its sound server, never of a Mac or of BlackHole', async () => {
  const p = await openPage(env, 'index.html');
  const texts = await p.page.evaluate(() => [
    document.body.textContent,
    ...[...document.querySelectorAll('[aria-label], [title], [placeholder]')].map((e) => [e.getAttribute('aria-label'), e.getAttribute('title'), e.getAttribute('placeholder')].join(' ')),
  ].join('\n'));
  assert.doesNotMatch(texts, /\bMac\b|BlackHole|Finder|Saída Múltipla/);
  for (const id of ['#s-startup', '#wz-startup']) assert.equal(await p.page.getAttribute(id, 'aria-label'), 'Abrir junto com o computador');
  assert.match(await p.page.locator('#view-help').textContent(), /escolha no Sambriquel o “Monitor de …” \(ou “Monitor of …”\) dos alto-falantes/);
  await p.close();
});

test('navigation shows one page at a time', async () => {
  const p = await openPage(env, 'index.html');
  for (const [label, id] of [['Ajuda', '#view-help'], ['Configurações', '#view-settings'], ['Montar culto', '#view-montar'], ['Ao vivo', '#view-live']]) {
    await p.page.click(`.nav-btn:has-text("${label}")`);
    const shown = await p.page.$$eval('main > .view', (v) => v.filter((e) => !e.hidden).map((e) => '#' + e.id));
    assert.deepEqual(shown, [id]);
  }
  await p.close();
});

test('with ProPresenter chosen the fixed texts name it, and switching back restores them', async () => {
  const p = await openPage(env, 'index.html', { boot: bootstrap({}, { projetor: 'propresenter' }) });
  const help = await p.page.locator('#view-help').textContent();
  assert.equal(help.includes('Holyrics'), false);
  assert.match(help, /Se alguém mudar o slide direto no ProPresenter, o Sambriquel percebe/);
  assert.match(help, /ProPresenter em vermelho\./);
  await p.emit({ type: 'holyrics_permissao', faltam: ['GetBible'], pedido: 'denied' });
  assert.match(await p.text('#feed'), /^[\d:]+\s*Holyrics: falta permissão/);
  await p.page.evaluate(async () => {
    await window.Sambriquel.save({ projetor: 'holyrics' });
    window.Sambriquel.replaceProgramName();
  });
  const back = await p.page.locator('#view-help').textContent();
  assert.equal(back.includes('ProPresenter'), false);
  assert.match(back, /Holyrics em vermelho\./);
  await p.close();
});

test('uncaught errors and unhandled rejections reach the log', async () => {
  const p = await openPage(env, 'index.html');
  await p.page.evaluate(() => {
    setTimeout(() => { throw new Error('quebrou'); });
    Promise.reject('recusada');
  });
  await p.waitForCall('log_js', (a) => a.msg === 'promessa: recusada');
  const line = await p.waitForCall('log_js', (a) => a.msg.includes('quebrou'));
  assert.match(line.args.msg, /quebrou @\d+$/);
  await p.close();
});

const WRAPPER_CASES = [
  ['test_connection', ['10.0.0.2', 8091, undefined, undefined], { host: '10.0.0.2', port: '8091', token: '', projetor: 'holyrics' }],
  ['test_connection', [null, null, 'abc', 'propresenter'], { host: '', port: '', token: 'abc', projetor: 'propresenter' }],
  ['start_preview', ['', 2], { device: null, channel: '2' }],
  ['start_preview', ['BlackHole 2ch', null], { device: 'BlackHole 2ch', channel: null }],
  ['holyrics_discover', [8091], { port: '8091' }],
  ['propresenter_discover', [undefined], { host: '' }],
  ['holyrics_probe', ['h', 1025, 't'], { host: 'h', port: '1025', token: 't' }],
  ['marca_culto', [1767000000000], { desdeMs: 1767000000000 }],
  ['set_startup', [true], { enabled: true }],
  ['log', ['oi'], { msg: 'oi' }],
];

test('the command wrapper sends ports as text and missing texts as empty', async () => {
  const p = await openPage(env, 'index.html');
  for (const [fn, args, expected] of WRAPPER_CASES) {
    await p.clearCalls();
    await p.page.evaluate(async ([f, a]) => {
      const { api } = await import('./js/bridge.js');
      await api[f](...a);
    }, [fn, args]);
    const [call] = await p.calls();
    assert.deepEqual(call.args, expected, fn);
  }
  await p.close();
});
