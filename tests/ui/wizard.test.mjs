// The first-run wizard's frame and its connection step: the guide, the
// checklist fed by the probe, the network search and the main button.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser, openPage, bootstrap } from './bridge-mock.mjs';

let env;
before(async () => { env = await startBrowser(); });
after(async () => { await env.close(); });

const T0 = new Date('2026-03-01T10:00:00');
const PERMS = ['GetCurrentPresentation', 'ActionNext', 'ActionPrevious', 'ActionGoToIndex', 'GetLyrics'];
const probe = (x = {}) => ({ local: true, running: true, api: true, other_program: false, port: 8091, token: 'ok', missing: [], required: PERMS, presenting: null, found_port: null, ...x });
const NOT_YET = probe({ running: false, api: false, token: 'unknown' });

// The wizard opened by itself at start (not onboarded), on a paused clock.
async function wizard(answers = {}, settingsExtra = {}, opts = {}) {
  return openPage(env, 'index.html', {
    boot: bootstrap({ permissions: PERMS, ...(opts.boot || {}) }, { onboarded: false, token: '', ...settingsExtra }),
    answers: { holyrics_probe: NOT_YET, logs_status: {}, ...answers },
    pausedClock: T0,
  });
}

const pos = (p) => p.page.$eval('.wz-pos', (e) => e.textContent);
const probes = async (p) => (await p.calls('holyrics_probe')).map((c) => c.args);
const saves = async (p) => (await p.calls('save_settings')).map((c) => c.args.patch);
const checkOf = (p, id) => p.page.$eval(id, (e) => ({ state: e.className.replace('check', '').trim(), text: e.querySelector('.ck-text').innerText, chips: [...e.querySelectorAll('.ck-chips .action-chip')].map((c) => c.textContent) }));

// Answers the next probe with `result` and lets the 1.2 s timer send it.
async function nextProbe(p, result, ms = 1200) {
  await p.answer('holyrics_probe', result);
  await p.page.clock.runFor(ms);
  await p.settle();
}

test('the wizard opens by itself at its first step while the first run is not done', async () => {
  const p = await wizard({}, { host: '', port: 0 });
  assert.equal(await p.visible('#wizard'), true);
  assert.equal(await pos(p), 'Passo 1 de 4');
  assert.equal(await p.text('#wz-conn-title'), 'Conectar ao Holyrics');
  assert.equal(await p.visible('#wz-back'), false);
  assert.equal(await p.visible('#wz-skip'), true);
  assert.equal(await p.text('#wz-main'), 'Continuar');
  assert.deepEqual(await p.page.$$eval('#wz-steps li', (ls) => ls.map((l) => l.className)), ['cur', '', '', '']);
  assert.equal(await p.page.inputValue('#wz-host'), '127.0.0.1');
  assert.equal(await p.page.inputValue('#wz-port'), '8091');
  assert.deepEqual(await probes(p), [{ host: '127.0.0.1', port: '8091', token: '' }], 'a probe at once');
  await p.page.clock.runFor(1200);
  await p.settle();
  assert.equal((await probes(p)).length, 2, 'and again 1.2 s later');
  await p.close();
  const q = await openPage(env, 'index.html', { boot: bootstrap({}, { onboarded: true }) });
  assert.equal(await q.visible('#wizard'), false);
  assert.deepEqual(await q.calls('holyrics_probe'), []);
  await q.close();
});

test('"Pular configuração" marks the first run done, closes and stops probing', async () => {
  const p = await wizard();
  await p.page.click('#wz-skip');
  await p.waitForCall('stop_preview');
  assert.deepEqual(await saves(p), [{ onboarded: true }]);
  assert.equal(await p.visible('#wizard'), false);
  const before = (await probes(p)).length;
  await p.page.clock.runFor(5000);
  await p.settle();
  assert.equal((await probes(p)).length, before);
  await p.close();
});

const CHECK_CASES = [
  {
    name: 'Holyrics closed', r: NOT_YET, progress: '0%',
    checks: [['wait', 'Abra o Holyrics neste computador.'], ['wait', 'Esperando o Holyrics abrir.'], ['', 'Depois de ativar a API.'], ['', 'Depois do token.']],
  },
  {
    name: 'another program on the port', r: probe({ api: false, other_program: true, port: 8088, token: 'unknown' }), progress: '25%',
    checks: [['done', 'Aberto neste computador.'], ['fail', 'A porta 8088 é de outro programa, não do Holyrics (o vMix usa a 8088). Em Holyrics em outro computador ou em outra porta, use a porta do API Server do Holyrics (normalmente 8091).'], ['', 'Depois de ativar a API.'], ['', 'Depois do token.']],
  },
  {
    name: 'another computer, API silent', r: probe({ running: null, api: false, token: 'unknown' }), progress: '25%',
    checks: [['done', 'Em outro computador, no endereço informado.'], ['wait', 'Marque Ativado em API Server – Local.'], ['', 'Depois de ativar a API.'], ['', 'Depois do token.']],
  },
  {
    name: 'API answers, no token', r: probe({ token: 'empty' }), progress: '50%',
    checks: [['done', 'Aberto neste computador.'], ['done', 'Respondendo na porta 8091.'], ['wait', 'Crie o token e cole no campo abaixo.'], ['', 'Depois do token.']],
  },
  {
    name: 'token refused', r: probe({ token: 'invalid' }), progress: '50%',
    checks: [null, null, ['fail', 'O Holyrics não reconheceu este token. Copie de novo pelo ícone ao lado de Token.'], ['', 'Depois do token.']],
  },
  {
    name: 'token not told yet', r: probe({ token: 'unknown' }), progress: '50%',
    checks: [null, null, ['wait', 'Conferindo…'], ['', 'Depois do token.']],
  },
  // answers that came but could not be read say so, never "not open" nor "permissions missing"
  {
    name: 'the port began to answer and stalls', r: probe({ api: false, token: 'unknown', resposta: 'lenta', erro: null }), progress: '25%',
    checks: [['done', 'Aberto neste computador.'], ['fail', 'A porta 8091 começou a responder, mas devagar demais: a resposta não chegou inteira a tempo. Confira se o computador do Holyrics e a rede não estão sobrecarregados.'], ['', 'Depois de ativar a API.'], ['', 'Depois do token.']],
  },
  {
    name: 'the token check stalls', r: probe({ token: 'unknown', resposta: 'lenta', erro: 'CheckPermissions: a resposta não chegou inteira a tempo' }), progress: '50%',
    checks: [null, ['done', 'Respondendo na porta 8091.'], ['fail', 'O Holyrics começou a responder sobre o token, mas devagar demais: a resposta não chegou inteira a tempo. Confira se o computador dele e a rede não estão sobrecarregados.'], ['', 'Depois do token.']],
  },
  {
    name: 'the token check answers too large', r: probe({ token: 'unknown', resposta: 'grande', erro: 'CheckPermissions: a resposta passa do tamanho que o Sambriquel lê' }), progress: '50%',
    checks: [null, null, ['fail', 'O Holyrics mandou uma resposta grande demais ao conferir o token: o Sambriquel não lê uma resposta desse tamanho.'], ['', 'Depois do token.']],
  },
  {
    name: 'the token check meets an error of Holyrics', r: probe({ token: 'unknown', resposta: 'erro', erro: 'CheckPermissions: algo <b>deu</b> errado' }), progress: '50%',
    checks: [null, null, ['fail', 'O Holyrics respondeu com erro ao conferir o token: CheckPermissions: algo <b>deu</b> errado'], ['', 'Depois do token.']],
  },
  {
    name: 'permissions missing', r: probe({ missing: ['ActionNext', 'GetLyrics'] }), progress: '75%',
    checks: [null, null, ['done', 'Token válido.'], ['wait', 'Faltam 2 de 5. Marque a coluna Local de:', ['ActionNext', 'GetLyrics']]],
  },
  {
    name: 'everything allowed', r: probe({ presenting: 'Santo' }), progress: '100%',
    checks: [null, null, ['done', 'Token válido.'], ['done', 'As 5 ações estão liberadas.', []]], ok: 'Projetando agora: Santo.',
  },
];

test('the checklist follows each probe result', async () => {
  const p = await wizard({}, { token: 'tk' });
  for (const c of CHECK_CASES) {
    await nextProbe(p, c.r);
    const ids = ['#wz-c-open', '#wz-c-api', '#wz-c-token', '#wz-c-perms'];
    for (let i = 0; i < 4; i++) {
      if (!c.checks[i]) continue;
      const got = await checkOf(p, ids[i]);
      assert.equal(got.state, c.checks[i][0], `${c.name}: ${ids[i]}`);
      assert.equal(got.text, c.checks[i][1], `${c.name}: ${ids[i]}`);
      if (c.checks[i][2]) assert.deepEqual(got.chips, c.checks[i][2], c.name);
    }
    assert.equal(await p.page.$eval('#wz-progress', (e) => e.style.width), c.progress, c.name);
    assert.equal(await p.visible('#wz-ok'), !!c.ok, c.name);
    if (c.ok) assert.equal(await p.text('#wz-ok-text'), c.ok);
  }
  await p.close();
});

test('a working connection is saved once, with a toast, before "Continuar"', async () => {
  const p = await wizard({ holyrics_probe: probe({ token: 'empty' }) }, { token: '', host: '', port: 0 });
  await p.settle();
  await p.answer('holyrics_probe', probe());
  await p.page.fill('#wz-token', '  tk-novo ');
  await p.page.clock.runFor(300);
  await p.settle();
  await p.waitForCall('save_settings');
  assert.deepEqual(await saves(p), [{ token: 'tk-novo', host: '127.0.0.1', port: '8091' }]);
  assert.deepEqual(await p.toasts(), [{ text: 'Holyrics conectado.', kind: 'ok' }]);
  await nextProbe(p, probe());
  await nextProbe(p, probe());
  assert.equal((await saves(p)).length, 1, 'the same connection is not saved again');
  assert.equal(await p.text('#wz-ok-text'), 'Tudo certo. Pode continuar.');
  await p.close();
});

test('typing probes again 250 ms after the last keystroke', async () => {
  const p = await wizard();
  await p.clearCalls();
  await p.page.click('#wz-fold summary');
  await p.page.type('#wz-token', 'ab');
  await p.page.clock.runFor(200);
  await p.settle();
  assert.deepEqual(await probes(p), []);
  await p.page.focus('#wz-port');
  await p.page.keyboard.press('End');
  await p.page.keyboard.type('2');
  await p.page.clock.runFor(200);
  await p.settle();
  assert.deepEqual(await probes(p), [], 'each keystroke starts the wait again');
  await p.page.clock.runFor(60);
  await p.settle();
  assert.deepEqual(await probes(p), [{ host: '127.0.0.1', port: '80912', token: 'ab' }]);
  await p.close();
});

test('a port found elsewhere is put in the field', async () => {
  const p = await wizard({}, { token: 'tk' });
  await nextProbe(p, probe({ found_port: 8092, token: 'invalid' }));
  assert.equal(await p.page.inputValue('#wz-port'), '8092');
  assert.deepEqual((await p.toasts()).map((t) => t.text), ['O API Server está na porta 8092. Já ajustei aqui.']);
  await nextProbe(p, probe({ found_port: 8092, token: 'invalid' }));
  assert.equal((await p.toasts()).length, 1, 'no second toast when the field already has it');
  await p.close();
});

test('a port found elsewhere waits while the operator types a port', async () => {
  const p = await wizard({ holyrics_probe: probe({ found_port: 8091, token: 'invalid' }) }, { token: 'tk' });
  await p.page.click('#wz-fold summary');
  await p.typeInto('#wz-port', '809');
  await p.page.clock.runFor(1300);
  await p.settle();
  assert.ok((await probes(p)).some((a) => a.port === '809'), 'the half-typed port was probed');
  assert.equal(await p.page.inputValue('#wz-port'), '809', 'not replaced under the operator\'s fingers');
  await p.keys('5');
  assert.equal(await p.page.inputValue('#wz-port'), '8095');
  await p.page.click('#wz-cap');
  await nextProbe(p, probe({ found_port: 8091, token: 'invalid' }));
  await p.settle();
  assert.equal(await p.page.inputValue('#wz-port'), '8091', 'once the operator left the field');
  assert.deepEqual((await p.toasts()).map((t) => t.text), ['O API Server está na porta 8091. Já ajustei aqui.']);
  await p.close();
});

test('a connection is saved only as the probe found it working', async () => {
  // The probe is on its way for the old token while the operator pastes another.
  const p = await wizard({ holyrics_probe: { __after: 300, value: probe() } }, { token: 'tk-velho' });
  await p.typeInto('#wz-token', '{Paste:tk-novo}');
  await p.answer('holyrics_probe', probe({ token: 'invalid' }));
  await p.page.clock.runFor(2500);
  await p.settle();
  assert.deepEqual((await probes(p)).map((a) => a.token).slice(0, 2), ['tk-velho', 'tk-novo']);
  assert.deepEqual(await saves(p), [], 'the new token was never found working');
  assert.deepEqual(await p.toasts(), []);
  await p.close();
});

test('a connection accepted, then changed, is probed again by "Continuar"', async () => {
  const q = await wizard({ holyrics_probe: probe() }, { token: 'tk' });
  await q.settle();
  await q.waitForCall('save_settings');
  await q.answer('holyrics_probe', probe({ token: 'invalid' }));
  await q.typeInto('#wz-token', 'tk-outro');
  await q.page.click('#wz-main');
  await q.page.waitForFunction(() => document.querySelector('#wz-main').textContent === 'Continuar mesmo assim');
  assert.equal(await pos(q), 'Passo 1 de 4');
  assert.deepEqual((await q.toasts()).map((t) => t.text), ['Holyrics conectado.', 'A conexão falhou. Você pode continuar e corrigir depois em Configurações.']);
  await q.close();
});

test('"Continuar" with a port that names no port stops at the port', async () => {
  const p = await wizard({}, { token: 'tk' });
  await p.page.click('#wz-fold summary');
  await p.typeInto('#wz-port', '80x1');
  await p.page.click('#wz-main');
  await p.settle();
  assert.deepEqual(await saves(p), []);
  assert.deepEqual(await p.toasts(), [{ text: 'Porta inválida. Use um número de 1 a 65535, o mesmo do API Server do Holyrics.', kind: 'warn' }]);
  assert.equal(await p.page.evaluate(() => document.activeElement.id), 'wz-port');
  assert.equal(await p.page.inputValue('#wz-port'), '80x1');
  assert.equal(await pos(p), 'Passo 1 de 4');
  await p.close();
});

test('the guide follows the progress, unless the operator navigated in the last 8 s', async () => {
  const p = await wizard({}, { token: 'tk' });
  assert.equal(await p.text('#wz-count'), 'tela 1 de 7');
  assert.match(await p.page.getAttribute('#wz-pic', 'src'), /img\/holyrics\/1-menu\.svg$/);
  assert.equal(await p.page.isDisabled('#wz-prev'), true);
  await nextProbe(p, probe({ token: 'empty' }));
  assert.equal(await p.text('#wz-count'), 'tela 4 de 7', 'API answers: the Tokens window');
  assert.match(await p.text('#wz-cap'), /Na janela Tokens, clique em Adicionar\./);
  await p.page.click('#wz-dots .dot-btn >> nth=4');
  assert.equal(await p.text('#wz-count'), 'tela 5 de 7');
  await nextProbe(p, probe({ token: 'empty' }));
  assert.equal(await p.text('#wz-count'), 'tela 5 de 7', 'a later screen already shown stays');
  await p.page.click('#wz-prev');
  await nextProbe(p, probe({ missing: ['GetLyrics'] }));
  assert.equal(await p.text('#wz-count'), 'tela 4 de 7', 'navigated by hand less than 8 s ago');
  await nextProbe(p, probe({ missing: ['GetLyrics'] }), 6000);
  assert.equal(await p.text('#wz-count'), 'tela 4 de 7', '7.2 s after the click');
  await nextProbe(p, probe({ missing: ['GetLyrics'] }));
  assert.equal(await p.text('#wz-count'), 'tela 6 de 7', 'token accepted: the permissions');
  assert.match(await p.page.getAttribute('#wz-pic', 'src'), /7-busca\.svg$/);
  const chips = await p.page.$$eval('#wz-extra .action-chip', (cs) => cs.map((c) => [c.textContent, c.className.replace('action-chip', '').trim(), c.title]));
  assert.deepEqual(chips, PERMS.map((n) => [n, n === 'GetLyrics' ? 'missing' : 'granted', 'Copiar o nome']));
  assert.match(await p.text('#wz-extra'), /^Clique num nome para copiar:/);
  const dots = await p.page.$$eval('#wz-dots .dot-btn', (ds) => ds.map((d) => [d.title, d.classList.contains('seen'), d.classList.contains('cur')]));
  assert.deepEqual(dots.map((d) => d[0]), ['Tela 1', 'Tela 2', 'Tela 3', 'Tela 4', 'Tela 5', 'Tela 6', 'Tela 7']);
  assert.deepEqual(dots.map((d) => d[1]), [true, false, false, true, true, true, false]);
  await nextProbe(p, probe());
  assert.equal(await p.text('#wz-count'), 'tela 7 de 7', 'everything allowed: copy the token');
  assert.equal(await p.page.isDisabled('#wz-next-screen'), true);
  assert.equal(await p.text('#wz-extra'), '');
  await p.close();
});

test('the guide draws each window of Holyrics as a Linux window, its buttons on the right', async () => {
  const p = await wizard({}, { token: 'tk' });
  const seen = [];
  for (let i = 0; i < 7; i++) {
    await p.page.click(`#wz-dots .dot-btn >> nth=${i}`);
    const src = await p.page.getAttribute('#wz-pic', 'src');
    const look = await p.page.evaluate(async (url) => {
      const svg = new DOMParser().parseFromString(await (await fetch(url)).text(), 'image/svg+xml');
      const fills = [...svg.querySelectorAll('[fill]')].map((e) => e.getAttribute('fill').toLowerCase());
      const bars = [...svg.querySelectorAll('path[fill="#3b4450"]')].length;
      const closes = [...svg.querySelectorAll('circle[fill="#56606c"]')].map((c) => Number(c.getAttribute('cx')));
      return { mac: fills.filter((f) => ['#ff5f57', '#febc2e', '#28c840'].includes(f)).length, bars, closes };
    }, src);
    seen.push(src);
    assert.equal(look.mac, 0, `${src}: no red, yellow and green window buttons`);
    assert.ok(look.bars > 0 && look.closes.length === look.bars, `${src}: one close button per title bar (${JSON.stringify(look)})`);
    assert.ok(look.closes.every((x) => x > 400), `${src}: the close button sits at the bar's right end`);
  }
  assert.equal(new Set(seen).size, 7);
  await p.close();
});

test('clicking an action chip copies its name', async () => {
  const p = await wizard({ holyrics_probe: probe({ missing: ['GetLyrics'] }) }, { token: 'tk' });
  await p.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: env.base.replace(/\/$/, '') });
  await p.settle();
  assert.equal(await p.text('#wz-count'), 'tela 6 de 7');
  await p.page.click('#wz-extra .action-chip >> text=ActionGoToIndex');
  await p.page.waitForFunction(() => document.querySelector('#toasts .toast'));
  assert.deepEqual(await p.toasts(), [{ text: 'ActionGoToIndex copiado. Cole na busca do Holyrics.', kind: 'ok' }]);
  assert.equal(await p.page.evaluate(() => navigator.clipboard.readText()), 'ActionGoToIndex');
  await p.close();
});

test('Holyrics closed here but open on the network: the wizard searches by itself after 4 s', async () => {
  const found = { found: [{ host: '192.168.0.20', port: 8091, this_pc: false }], me: '192.168.0.15' };
  const p = await wizard({ holyrics_discover: found }, { token: 'tk' });
  await nextProbe(p, NOT_YET, 1200);
  await nextProbe(p, NOT_YET, 1200);
  await nextProbe(p, NOT_YET, 1200);
  assert.deepEqual(await p.calls('holyrics_discover'), [], '3.6 s: not yet');
  await nextProbe(p, NOT_YET, 1200);
  await p.waitForCall('holyrics_discover');
  await p.settle();
  assert.deepEqual((await p.calls('holyrics_discover')).map((c) => c.args), [{ port: '8091' }]);
  assert.equal(await p.visible('#wz-suggest'), true);
  assert.match(await p.text('#wz-suggest'), /^O Holyrics não está aberto neste computador, mas encontrei um na rede em 192\.168\.0\.20\.\s*Usar este Holyrics$/);
  assert.equal(await p.page.$eval('#wz-fold', (d) => d.open), false);
  await nextProbe(p, NOT_YET, 1200);
  assert.equal((await p.calls('holyrics_discover')).length, 1, 'searched once');
  await p.clearCalls();
  await p.page.click('#wz-suggest button');
  await p.waitForCall('holyrics_probe');
  assert.deepEqual(await probes(p), [{ host: '192.168.0.20', port: '8091', token: 'tk' }]);
  assert.equal(await p.visible('#wz-suggest'), false);
  assert.equal(await p.page.$eval('#wz-fold', (d) => d.open), true);
  await p.close();
});

test('the operator\'s search lists what it finds, or opens the fold and names the network', async () => {
  const found = { found: [{ host: '127.0.0.1', port: 8091, this_pc: true }, { host: '10.0.0.7', port: 8092, this_pc: false }], me: '10.0.0.3' };
  const p = await wizard({ holyrics_discover: found }, { token: 'tk', port: 0 });
  await p.page.click('#wz-fold summary');
  await p.page.fill('#wz-port', '');
  await p.page.click('#wz-net');
  await p.waitForCall('holyrics_discover');
  await p.settle();
  assert.deepEqual((await p.calls('holyrics_discover')).map((c) => c.args), [{ port: '8091' }], 'an empty port searches 8091');
  assert.deepEqual(await p.page.$$eval('#wz-found button', (bs) => bs.map((b) => b.textContent)), ['Este computador · porta 8091', '10.0.0.7 · porta 8092']);
  assert.equal(await p.visible('#wz-suggest'), false, 'no suggestion for the operator\'s own search');
  assert.equal(await p.text('#wz-net'), 'Procurar o Holyrics na rede');
  await p.page.click('#wz-found button >> nth=1');
  assert.equal(await p.page.inputValue('#wz-host'), '10.0.0.7');
  assert.equal(await p.page.inputValue('#wz-port'), '8092');
  await p.close();

  for (const [answer, hint] of [
    [{ found: [], me: '192.168.0.15' }, 'Nenhum Holyrics com o API Server ativado nesta rede (192.168.0.x).'],
    [{ found: [], error: 'Este computador não está numa rede local.' }, 'Nenhum Holyrics com o API Server ativado nesta rede.'],
  ]) {
    const q = await wizard({ holyrics_discover: answer }, { token: 'tk' });
    await q.page.$eval('#wz-net', (b) => b.click()); // the fold is closed
    await q.waitForCall('holyrics_discover');
    await q.settle();
    assert.equal(await q.text('#wz-found'), hint);
    assert.equal(await q.page.$eval('#wz-fold', (d) => d.open), true, 'nothing found opens the fold');
    await q.close();
  }
});

test('"Continuar" needs a token, saves the connection and lets a failing one pass on the second click', async () => {
  const p = await wizard({}, { token: '' });
  await p.page.click('#wz-main');
  await p.settle();
  assert.deepEqual(await p.toasts(), [{ text: 'Cole o token do Holyrics para continuar.', kind: 'warn' }]);
  assert.equal(await p.page.evaluate(() => document.activeElement.id), 'wz-token');
  assert.deepEqual(await saves(p), []);
  await p.page.fill('#wz-token', ' tk ');
  await p.page.click('#wz-fold summary');
  await p.page.fill('#wz-host', '');
  await p.clearCalls();
  await p.page.click('#wz-main');
  await p.page.waitForFunction(() => document.querySelector('#wz-main').textContent === 'Continuar mesmo assim');
  assert.deepEqual(await saves(p), [{ token: 'tk', host: '127.0.0.1', port: '8091' }]);
  assert.ok((await probes(p)).length >= 1, 'one more probe before giving up');
  assert.deepEqual((await p.toasts()).at(-1), { text: 'A conexão falhou. Você pode continuar e corrigir depois em Configurações.', kind: 'warn' });
  assert.equal(await pos(p), 'Passo 1 de 4');
  await p.page.click('#wz-main');
  await p.page.waitForFunction(() => document.querySelector('.wz-pos').textContent === 'Passo 2 de 4');
  assert.equal(await p.visible('#wz-back'), true);
  assert.deepEqual(await p.page.$$eval('#wz-steps li', (ls) => ls.map((l) => l.className)), ['done', 'cur', '', '']);
  const before = (await probes(p)).length;
  await p.page.clock.runFor(3000);
  await p.settle();
  assert.equal((await probes(p)).length, before, 'leaving the step stops the probing');
  await p.page.click('#wz-back');
  assert.equal(await pos(p), 'Passo 1 de 4');
  await p.close();
});

test('"Continuar" with an accepted connection goes straight on', async () => {
  const p = await wizard({ holyrics_probe: probe() }, { token: 'tk' });
  await p.settle();
  await p.page.click('#wz-main');
  await p.page.waitForFunction(() => document.querySelector('.wz-pos').textContent === 'Passo 2 de 4');
  assert.deepEqual((await p.toasts()).map((t) => t.text), ['Holyrics conectado.']);
  await p.close();
});

test('with ProPresenter the step searches its port instead of probing Holyrics', async () => {
  for (const [answer, cls, text] of [
    [{ found: true, host: '127.0.0.1', port: 61000, name: 'ProPresenter' }, 'ok', 'Achei o ProPresenter na porta 61000 e já salvei. Pode continuar.'],
    [{ found: false, host: '127.0.0.1' }, 'err', 'Não achei o ProPresenter neste computador. Confira se ele está aberto e se Configurações › Rede › Ativar rede está ligado. Você pode continuar e ajustar depois em Configurações › Programa de projeção.'],
    [{ __reject: 'falhou' }, 'err', 'Não achei o ProPresenter neste computador.'],
  ]) {
    const p = await wizard({ propresenter_discover: answer });
    await p.page.click('#wz-prog button[data-prog="propresenter"]');
    await p.page.waitForFunction(() => document.querySelector('#wz-conn-title').textContent === 'Conectar ao ProPresenter');
    assert.equal(await p.text('#wz-side-prog'), 'ProPresenter', 'the side list names the step as the heading does');
    assert.deepEqual(await saves(p), [{ projetor: 'propresenter' }]);
    assert.equal(await p.visible('#wz-hol'), false);
    const before = (await probes(p)).length;
    await p.page.clock.runFor(3000);
    await p.settle();
    assert.equal((await probes(p)).length, before, 'the guide stopped');
    await p.page.click('#wz-pp-find');
    await p.waitForCall('propresenter_discover');
    await p.page.waitForFunction(() => document.querySelector('#wz-pp-result').textContent !== '');
    assert.deepEqual((await p.calls('propresenter_discover')).map((c) => c.args), [{ host: '' }]);
    const box = await p.page.$eval('#wz-pp-result', (e) => ({ cls: e.className, text: e.innerText }));
    assert.ok(box.cls.includes(cls));
    assert.ok(box.text.startsWith(text), box.text);
    if (answer.found) assert.deepEqual((await saves(p)).at(-1), { projetor: 'propresenter', host: '127.0.0.1', port: '61000' });
    await p.page.click('#wz-main');
    await p.page.waitForFunction(() => document.querySelector('.wz-pos').textContent === 'Passo 2 de 4');
    await p.close();
  }
});

test('the wizard reopens at its first step from the settings and from the power button', async () => {
  const p = await openPage(env, 'index.html', { boot: bootstrap({ permissions: PERMS }, { token: '' }), answers: { holyrics_probe: NOT_YET, logs_status: {} } });
  assert.equal(await p.visible('#wizard'), false);
  await p.page.click('#power');
  await p.page.waitForSelector('#wizard:not([hidden])');
  assert.equal(await pos(p), 'Passo 1 de 4');
  await p.page.click('#wz-skip');
  await p.page.waitForSelector('#wizard[hidden]', { state: 'attached' });
  await p.page.click('.nav-btn[data-view="settings"]');
  await p.page.click('#s-redo');
  await p.page.waitForSelector('#wizard:not([hidden])');
  assert.equal(await pos(p), 'Passo 1 de 4');
  assert.equal(await p.text('#wz-count'), 'tela 1 de 7');
  await p.close();
});
