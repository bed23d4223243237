// The listening card, the input warnings, the rehearsal warning, the service
// mark and the activity feed.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser, openPage, bootstrap } from './bridge-mock.mjs';

let env;
before(async () => { env = await startBrowser(); });
after(async () => { await env.close(); });

const T0 = new Date('2026-03-01T10:00:00');
const status = (extra = {}) => ({ type: 'status', holyrics: 'ok', song: 'Santo', slide: 1, mode: 'automático', listening: true, level: 0.1, ...extra });
const song = { type: 'song_start', name: 'Santo', slides: [{ n: 1, text: 'Santo' }, { n: 2, text: 'Digno' }], leitura: false };

async function following(settingsExtra = {}, opts = {}) {
  const p = await openPage(env, 'index.html', { boot: bootstrap({}, settingsExtra), ...opts });
  await p.emit({ type: 'power', on: true });
  await p.emit(song);
  return p;
}

// Moves a paused clock on by `seconds`, one status event per second.
async function statusEvery(p, seconds, extra) {
  for (let i = 0; i < seconds; i++) {
    await p.page.clock.runFor(1000);
    await p.emit(status(extra));
  }
}

const LINE_CASES = [
  ['off', null, null, {}, 'Desligado.', true],
  ['preaching heard', null, { song: '', pregacao: 'ouvindo', level: 0.02 }, {}, 'Ouvindo a pregação…', false],
  ['preaching silent', null, { song: '', pregacao: 'ouvindo', level: 0.008 }, {}, 'Ouvindo a pregação (silêncio agora)', true],
  ['preaching loading', null, { song: '', pregacao: 'carregando' }, {}, 'Preparando a escuta da pregação…', true],
  ['waiting, Leitura on', null, { song: '' }, {}, 'Começa a ouvir quando entrar uma música ou uma leitura.', true],
  ['waiting, Leitura off', null, { song: '' }, { modo_biblia: false }, 'Começa a ouvir quando entrar uma música.', true],
  ['paused', song, { mode: 'PAUSADO' }, {}, 'Automático pausado.', true],
  ['manual', song, { mode: 'MANUAL (ASR fora do ar)', listening: false }, {}, 'Reconhecimento fora do ar.', true],
  ['song heard', song, { level: 0.05 }, {}, 'Acompanhando o louvor', false],
  ['reading heard', { ...song, leitura: true }, { level: 0.05 }, {}, 'Acompanhando a leitura', false],
  ['song quiet', song, { level: 0.001 }, {}, 'Esperando alguém cantar…', true],
];

test('the line under the wave says what the assistant hears', async () => {
  for (const [name, item, st, settingsExtra, text, muted] of LINE_CASES) {
    const p = await openPage(env, 'index.html', { boot: bootstrap({}, settingsExtra) });
    if (st) {
      await p.emit({ type: 'power', on: true });
      if (item) await p.emit(item);
      await p.emit(status(st));
    }
    assert.equal(await p.text('#listen-line'), text, name);
    assert.equal(await p.page.$eval('#listen-line', (e) => e.classList.contains('muted')), muted, name);
    await p.close();
  }
});

test('the wave draws bars in the accent colours while sound is heard', async () => {
  const p = await following();
  for (let i = 0; i < 10; i++) await p.emit(status({ level: 0.2 }));
  await p.page.waitForTimeout(1500);
  const lit = await p.page.$eval('#wave', (c) => {
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let n = 0;
    for (let i = 0; i < d.length; i += 4) if (d[i] > 150 && d[i + 1] < 140) n++; // reddish accent pixels
    return n;
  });
  assert.ok(lit > 200, `accent pixels: ${lit}`);
  await p.close();
});

test('the wave is drawn at most every 300 ms, only where its bars are, and not when it would not change', async () => {
  const p = await following({}, { pausedClock: T0 });
  // Every change of the canvas is a repaint by both processes: record the areas cleared.
  await p.page.evaluate(() => {
    window.__clears = [];
    const clear = CanvasRenderingContext2D.prototype.clearRect;
    CanvasRenderingContext2D.prototype.clearRect = function (x, y, w, h) {
      window.__clears.push({ t: performance.now(), h, H: this.canvas.height });
      return clear.call(this, x, y, w, h);
    };
  });
  const clears = () => p.page.evaluate(() => window.__clears.splice(0));
  // The level comes with the status, about every 150 ms.
  const levels = async (level, n, extra = {}) => {
    for (let i = 0; i < n; i++) {
      await p.page.clock.runFor(150);
      await p.emit(status({ level, ...extra }));
    }
  };
  await levels(0.2, 20);
  const loud = await clears();
  assert.ok(loud.length >= 8 && loud.length <= 11, `drawings for 20 levels in 3 s: ${loud.length}`);
  // Each drawing is a rendering update, a fixed cost however little it changes: never closer
  // than 300 ms, less the frame that the request waits for.
  const gaps = loud.slice(1).map((c, i) => c.t - loud[i].t);
  assert.ok(gaps.every((g) => g >= 300 - 1000 / 60 - 1), `gaps between drawings: ${gaps.join(', ')}`);
  await levels(0.002, 25);
  const low = (await clears()).at(-1);
  assert.ok(low && low.h <= low.H / 4, `a low level clears a thin band: ${JSON.stringify(low)}`);
  // Silence while listening: once the bars lie flat, the same picture is not drawn again.
  await levels(0, 25);
  await clears();
  await levels(0, 10);
  assert.deepEqual(await clears(), []);
  // The level back: drawn again.
  await levels(0.2, 2);
  assert.ok((await clears()).length > 0);
  assert.deepEqual(p.errors, []);
  await p.close();
});

// Whether the wave canvas is in view, as the page's own observer sees it: both observers
// are told in the same rendering step, the page's first.
async function waveInView(p, inView) {
  await p.page.evaluate((want) => new Promise((resolve) => {
    const o = new IntersectionObserver((entries) => {
      if (entries.at(-1).isIntersecting === want) {
        o.disconnect();
        resolve();
      }
    });
    o.observe(document.getElementById('wave'));
  }), inView);
}

const setWindowShown = (p, shown) => p.page.evaluate((state) => {
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => state });
  document.dispatchEvent(new Event('visibilitychange'));
}, shown ? 'visible' : 'hidden');

const OUT_OF_SIGHT = [
  ['window minimised or hidden', (p) => setWindowShown(p, false), (p) => setWindowShown(p, true)],
  ['another page of the window shown', async (p) => {
    await p.page.click('.nav-btn[data-view="settings"]');
    await waveInView(p, false);
  }, async (p) => {
    await p.page.click('.nav-btn[data-view="live"]');
    await waveInView(p, true);
  }],
];

test('the wave is not drawn out of sight, and comes back from the level of that moment', async () => {
  for (const [name, hide, show] of OUT_OF_SIGHT) {
    const p = await following({}, { pausedClock: T0 });
    await p.page.evaluate(() => {
      window.__clears = [];
      const clear = CanvasRenderingContext2D.prototype.clearRect;
      CanvasRenderingContext2D.prototype.clearRect = function (x, y, w, h) {
        window.__clears.push({ h, H: this.canvas.height });
        return clear.call(this, x, y, w, h);
      };
      // The tallest bar of each drawing.
      const roundRect = CanvasRenderingContext2D.prototype.roundRect;
      CanvasRenderingContext2D.prototype.roundRect = function (x, y, w, h, r) {
        const last = window.__clears.at(-1);
        if (last) last.tallest = Math.max(last.tallest || 0, h);
        window.__bars = (window.__bars || 0) + 1;
        return roundRect.call(this, x, y, w, h, r);
      };
    });
    const drawn = () => p.page.evaluate(() => {
      const out = { clears: window.__clears.splice(0), bars: window.__bars || 0 };
      window.__bars = 0;
      return out;
    });
    const levels = async (n) => {
      for (let i = 0; i < n; i++) {
        await p.page.clock.runFor(150);
        await p.emit(status({ level: 0.2 }));
      }
    };
    await levels(20);
    const loud = (await drawn()).clears;
    assert.ok(loud.length > 0 && loud.at(-1).tallest >= loud.at(-1).H * 0.6, `${name}: loud bars before: ${JSON.stringify(loud.at(-1))}`);
    await hide(p);
    await levels(20);
    await p.page.clock.runFor(2000);
    assert.deepEqual(await drawn(), { clears: [], bars: 0 }, `${name}: nothing drawn out of sight`);
    await show(p);
    await p.page.clock.runFor(20);
    const back = (await drawn()).clears;
    assert.equal(back.length, 1, `${name}: drawn at once when seen again`);
    assert.ok(back[0].tallest < back[0].H / 4, `${name}: starts low, not with the old bars: ${JSON.stringify(back[0])}`);
    await levels(10);
    assert.ok((await drawn()).clears.length >= 5, `${name}: drawn with each level again`);
    assert.deepEqual(p.errors, []);
    await p.close();
  }
});

test('total silence warns after a little more than 20 s with an item on screen', async () => {
  const p = await following({}, { pausedClock: T0 });
  await p.emit(status({ level: 0.0004 }));
  await statusEvery(p, 20, { level: 0.0004 });
  assert.equal(await p.visible('#warn-silence'), false);
  await statusEvery(p, 1, { level: 0.0004 });
  assert.equal(await p.visible('#warn-silence'), true);
  await statusEvery(p, 3, { level: 0.0004 });
  assert.deepEqual((await p.logs()).filter((l) => l.startsWith('aviso: entrada')), ['aviso: entrada em silêncio total há 20 s']);
  await p.emit(status({ level: 0.00041 }));
  assert.equal(await p.visible('#warn-silence'), false);
  await statusEvery(p, 15, { level: 0 });
  assert.equal(await p.visible('#warn-silence'), false, 'the silence starts over after a sound');
  await p.close();
});

test('no silence warning between songs', async () => {
  const p = await following({}, { pausedClock: T0 });
  await p.emit({ type: 'song_stop', name: 'Santo', reason: 'saiu' });
  await statusEvery(p, 30, { song: '', level: 0 });
  assert.equal(await p.visible('#warn-silence'), false);
  await p.close();
});

test('the quiet warning waits 115 s and leaves when the voice comes back', async () => {
  const p = await following({}, { pausedClock: T0 });
  await p.emit(status({ level: 0.005 }));
  await statusEvery(p, 114, { level: 0.005 });
  assert.equal(await p.visible('#warn-quiet'), false);
  await statusEvery(p, 1, { level: 0.005 });
  assert.equal(await p.visible('#warn-quiet'), true);
  assert.ok((await p.logs()).includes('aviso: voz quase zerada há 2 min (0% de quadros com voz)'));
  await statusEvery(p, 3, { level: 0.01 });
  assert.equal(await p.visible('#warn-quiet'), true, '3 of the last 11 samples are not enough');
  await statusEvery(p, 1, { level: 0.01 });
  assert.equal(await p.visible('#warn-quiet'), false);
  await p.close();
});

test('the computer-sound warning shows while on, until the operator accepts it', async () => {
  const devices = [{ label: 'Mesa', name: 'USB Audio', kind: 'in', channels: 2 }, { label: 'BlackHole', name: 'BlackHole 2ch', kind: 'in', channels: 2 }];
  const p = await openPage(env, 'index.html', { boot: bootstrap({}, { device: 'BlackHole' }), answers: { list_devices: devices } });
  assert.equal(await p.visible('#warn-pc'), false);
  await p.emit({ type: 'power', on: true });
  assert.equal(await p.visible('#warn-pc'), true);
  await p.emit(status({ song: '' }));
  assert.deepEqual((await p.logs()).filter((l) => l.includes('som que toca')), ['aviso: entrada é o som que toca no computador']);
  await p.page.click('#pc-accept');
  assert.equal(await p.visible('#warn-pc'), false);
  assert.ok((await p.logs()).includes('aviso som do PC: operador disse que é a mesa'));
  await p.emit({ type: 'power', on: false });
  await p.emit({ type: 'power', on: true });
  assert.equal(await p.visible('#warn-pc'), false);
  await p.close();
});

test('an input of the desk raises no computer-sound warning', async () => {
  const devices = [{ label: 'Mesa', name: 'USB Audio', kind: 'in', channels: 2 }];
  const p = await openPage(env, 'index.html', { boot: bootstrap({}, { device: 'Mesa' }), answers: { list_devices: devices } });
  await p.emit({ type: 'power', on: true });
  assert.equal(await p.visible('#warn-pc'), false);
  await p.close();
});

// The settings keep the label of the device, as the program lists it.
const PULSE_WARNING_CASES = [
  ['Entrada: Monitor of Built-in Audio Analog Stereo', true],
  ['Entrada: Monitor de Fones', true],
  ['Entrada: Microfone USB', false],
  ['Monitor de Fones', false], // a name alone is no listed device
];

test('an output\'s monitor, chosen by its label, raises the computer-sound warning', async () => {
  const devices = ['Monitor of Built-in Audio Analog Stereo', 'Monitor de Fones', 'Microfone USB'].map((name) => ({ label: 'Entrada: ' + name, name, kind: 'in', channels: 2 }));
  for (const [device, shown] of PULSE_WARNING_CASES) {
    const p = await openPage(env, 'index.html', { boot: bootstrap({}, { device }), answers: { list_devices: devices } });
    await p.waitForCall('list_devices');
    await p.emit({ type: 'power', on: true });
    assert.equal(await p.visible('#warn-pc'), shown, device);
    await p.close();
  }
});

test('rehearsal mode: asked once per item; "É ensaio, continuar" stops the question', async () => {
  const p = await following({ ensaio: true }, { answers: { ensaio_aviso: { texto: 'O Modo Ensaio está ligado desde ontem.', motivo: 'desde ontem' } } });
  for (let i = 0; i < 4; i++) await p.emit(status());
  await p.waitForCall('ensaio_aviso');
  await p.settle();
  assert.equal((await p.calls('ensaio_aviso')).length, 1);
  assert.equal(await p.visible('#ensaio-warn'), true);
  assert.match(await p.text('#ensaio-warn .warn-text'), /^O Modo Ensaio está ligado desde ontem\. No ensaio ele segue/);
  assert.ok((await p.logs()).includes('aviso: Modo Ensaio ligado (desde ontem)'));
  await p.page.click('#ensaio-seguir');
  await p.waitForCall('ensaio_continuar');
  assert.equal(await p.visible('#ensaio-warn'), false);
  await p.emit({ type: 'song_stop', name: 'Santo', reason: 'saiu' });
  await p.emit(status({ song: '' }));
  await p.emit(song);
  await p.emit(status());
  await p.settle();
  assert.equal((await p.calls('ensaio_aviso')).length, 1);
  await p.close();
});

test('"Voltar ao modo Culto" saves Culto and hides the warning', async () => {
  const p = await following({ ensaio: true }, { answers: { ensaio_aviso: { texto: 'Ensaio.', motivo: 'm' } } });
  await p.emit(status());
  await p.page.waitForSelector('#ensaio-warn:not([hidden])');
  await p.page.click('#ensaio-culto');
  await p.waitForCall('save_settings', (a) => a.patch.ensaio === false);
  await p.settle();
  assert.equal(await p.visible('#ensaio-warn'), false);
  assert.ok((await p.logs()).includes('aviso Ensaio: voltou ao modo Culto'));
  assert.deepEqual((await p.toasts()).at(-1), { text: 'Modo Culto: segue a ordem da letra e só pula com mais certeza.', kind: 'ok' });
  await p.close();
});

test('ten minutes of Culto send the service mark once, from its start', async () => {
  const p = await following({}, { pausedClock: T0 });
  const quietStatus = status({ listening: false, level: 0 }); // a flat wave asks for no frames
  await p.emit(quietStatus);
  const since = await p.page.evaluate(() => Date.now());
  for (let i = 0; i < 10; i++) {
    await p.page.clock.runFor(60000);
    await p.emit(quietStatus);
  }
  assert.deepEqual(await p.calls('marca_culto'), []);
  await p.page.clock.runFor(1000);
  await p.emit(quietStatus);
  await p.emit(quietStatus);
  assert.deepEqual((await p.calls('marca_culto')).map((c) => c.args), [{ desdeMs: since }]);
  await p.close();
});

const slides5to12 = Array.from({ length: 8 }, (_, i) => ({ n: i + 1, rotulo: String(i + 5), text: `v${i + 5}` }));

const FEED_CASES = [
  [[], { type: 'power', on: true }, 'Ligado. Esperando música no Holyrics.'],
  [[], { type: 'power', on: false }, 'Desligado.'],
  [[], { type: 'holyrics_problem', kind: 'token', host: 'h', port: 1 }, 'Holyrics TOKEN RECUSADO'],
  [[], { type: 'holyrics_problem', kind: 'x', host: 'h', port: 1 }, 'Holyrics SEM RESPOSTA'],
  [[], { type: 'holyrics_problem', kind: 'offline', lenta: true, host: 'h', port: 1 }, 'Holyrics RESPONDENDO DEVAGAR'],
  [[], { type: 'song_start', name: 'Romanos 8', slides: slides5to12, leitura: true }, '📖 Romanos 8 ACOMPANHANDO A LEITURA\n8 versículos'],
  [[], { type: 'song_start', name: 'Romanos 8', slides: [{ n: 1, rotulo: '3', text: 'x' }], leitura: true }, '📖 Romanos 8 ACOMPANHANDO A LEITURA\n1 versículo'],
  [[], { type: 'song_start', name: 'Santo', slides: [{ n: 1 }, { n: 2 }, { n: 3 }] }, 'Santo OUVINDO\nletra com 3 slides'],
  [[], { type: 'song_stop', name: 'Santo', reason: 'saiu do projetor' }, 'Santo PAROU\nsaiu do projetor'],
  [[], { type: 'decision', from: 1, to: 2, rule: 'fim_do_slide', heard: 'santo santo', live: true }, 'Slide 1 → 2 FIM DO SLIDE\n“santo santo”'],
  [[{ type: 'asr_provider', provider: 'cloud' }, { type: 'asr_provider', provider: 'local-whisper' }], { type: 'decision', from: 1, to: 2, rule: 'pulo_llr', heard: 'santo', live: false }, 'Slide 1 → 2 SE ACHOU OBSERVANDO'],
  [[{ type: 'song_start', name: 'Salmos 23', slides: [{ n: 5, rotulo: '5 (1/2)', text: 'a' }, { n: 6, rotulo: '5 (2/2)', text: 'b' }], leitura: true }], { type: 'decision', from: 5, to: 6, rule: 'qualquer', heard: '', live: true }, 'Versículo 5a → 5b QUALQUER'],
  [[{ type: 'song_start', name: 'Santo', slides: [{ n: 4, text: 'x' }] }], { type: 'operator', slide: 4 }, 'Operador foi para o slide 4 MANUAL\ncontinua a partir daqui'],
  [[{ type: 'song_start', name: 'Salmos 23', slides: [], leitura: true }], { type: 'operator', slide: 3 }, 'Operador foi para o versículo 3 MANUAL\ncontinua a partir daqui'],
  [[], { type: 'asr_down', error: 'sem internet' }, 'Reconhecimento caiu MANUAL\nsem internet'],
  [[], { type: 'asr_up' }, 'Reconhecimento voltou AUTOMÁTICO'],
  [[], { type: 'asr_reconnect', error: 'queda' }, 'Reconectou o reconhecimento SOZINHO\nqueda'],
  [[{ type: 'asr_provider', provider: 'cloud' }], { type: 'asr_provider', provider: 'local' }, 'Reconhecimento trocou para Motor deste computador\no modo anterior falhou ou foi trocado'],
  [[], { type: 'asr_idle', minutes: 2 }, 'Reconhecimento pausado SEM VOZ\n2 min sem ninguém cantando a letra. Ele volta quando houver som de novo ou quando você passar o slide.'],
  [[], { type: 'asr_wake', reason: 'operador' }, 'Reconhecimento religado SLIDE PASSADO'],
  [[], { type: 'holyrics_permissao', faltam: ['GetBible', 'ShowVerse'], pedido: 'denied' }, 'Holyrics: falta permissão GETBIBLE, SHOWVERSE\no pedido foi recusado; libere em Arquivo › Configurações › API Server › gerenciar permissões'],
  [[], { type: 'holyrics_permissao', faltam: [], pedido: '' }, 'Holyrics: permissões da Bíblia liberadas OK'],
  [[], { type: 'citacao', referencia: 'João 3, 16', n_livro: 43, cap: 3, verso: 16, texto: 'x'.repeat(130) }, `📖 Citação ouvida: João 3, 16\n${'x'.repeat(120)}`],
  [[], { type: 'citacao_acao', acao: 'ignorar', livro: 43, cap: 3, verso: 16 }, 'Citação ignorada\n43:3:16'],
  [[], { type: 'citacao_projetada', livro: 43, cap: 3, verso: 16 }, '📖 Versículo projetado no Holyrics OK'],
  [[], { type: 'pregacao', estado: 'sem_modelo', modo: 'completo', erro: 'falta o modelo' }, 'Citações da pregação desligadas\nfalta o modelo'],
  [[], { type: 'modelos', pacote: 'citacao', estado: 'pronto' }, '📖 Citações da pregação prontas OK\njá pode aparecer o aviso para projetar quando alguém citar um versículo'],
  [[], { type: 'modelos', pacote: 'leitura', estado: 'erro', erro: 'x' }, 'Não consegui baixar os arquivos da leitura\nconfira a internet deste computador e toque em "Tentar de novo"'],
  [[], { type: 'modelos', pacote: 'leitura', estado: 'erro', erro: 'x', motivo: 'tenta_de_novo' }, 'Não consegui baixar os arquivos da leitura\nconfira a internet deste computador; ele tenta de novo sozinho'],
  [[], { type: 'modelos', pacote: 'citacao', estado: 'erro', erro: 'x', motivo: 'sem_digesto' }, 'As citações da pregação não funcionam nesta instalação\nesta instalação veio sem a lista oficial que confere os arquivos; veja “Local models” no README'],
  [[], { type: 'leitura_corte', limite: 180 }, '📖 Holyrics divide versículos compridos\ncom mais de 180 caracteres: o Sambriquel troca no meio deles também'],
  [[], { type: 'leitura_corte', limite: 0 }, '📖 Holyrics divide versículos compridos\ndesligado: um slide por versículo'],
  [[], { type: 'leitura_versao', versao: 'NVI', aba: '' }, 'Texto da Bíblia: NVI\nversão do Holyrics não informada; usando a NVI'],
  [[], { type: 'error', msg: 'falhou <b>' }, 'ERRO falhou <b>'],
];

test('each event writes its feed line', async () => {
  const p = await openPage(env, 'index.html');
  for (const [setup, event, expected] of FEED_CASES) {
    for (const e of setup) await p.emit(e);
    await p.emit(event);
    const line = await p.page.$eval('#feed .feed-line', (l) => l.querySelector('.feed-body').innerText);
    assert.equal(line.replace(/ +\n/g, '\n').trim(), expected, JSON.stringify(event));
    assert.match(await p.text('#feed .feed-time'), /^\d\d:\d\d$/);
  }
  await p.close();
});

test('events without a line of their own write none', async () => {
  const p = await openPage(env, 'index.html');
  await p.emit({ type: 'asr_provider', provider: 'cloud' });
  await p.emit({ type: 'asr_provider', provider: 'cloud' });
  await p.emit({ type: 'citacao_acao', acao: 'projetar', livro: 1, cap: 1, verso: 1 });
  await p.emit({ type: 'modelos', pacote: 'leitura', estado: 'baixando', baixado: 1, total: 2 });
  await p.emit({ type: 'info', msg: 'só um aviso' });
  assert.equal(await p.text('#feed'), 'As trocas de slide aparecem aqui.');
  await p.close();
});

test('the preaching start is announced once; a full mode announces again', async () => {
  const p = await openPage(env, 'index.html');
  await p.emit({ type: 'pregacao', estado: 'pronto', modo: 'so_doduza' });
  await p.emit({ type: 'pregacao', estado: 'pronto', modo: 'so_doduza' });
  await p.emit({ type: 'pregacao', estado: 'pronto', modo: 'so_doduza', erro: 'sem whisper' });
  await p.emit({ type: 'pregacao', estado: 'pronto', modo: 'completo' });
  const mains = await p.page.$$eval('#feed .feed-main', (m) => m.map((e) => e.innerText.trim()));
  assert.deepEqual(mains, ['Ouvindo a pregação CITAÇÕES', 'Citações da pregação', 'Ouvindo a pregação CITAÇÕES']);
  await p.close();
});

test('the feed keeps the newest 80 lines', async () => {
  const p = await openPage(env, 'index.html');
  await p.page.evaluate(() => {
    for (let i = 1; i <= 81; i++) window.__mock.emit('zentivalo', { type: 'operator', slide: i });
  });
  const mains = await p.page.$$eval('#feed .feed-main b', (m) => m.map((e) => e.textContent));
  assert.equal(mains.length, 80);
  assert.equal(mains[0], '81');
  assert.equal(mains.at(-1), '2');
  await p.close();
});

test('recognition down and back raise their toasts', async () => {
  const p = await openPage(env, 'index.html');
  await p.emit({ type: 'asr_down', error: 'x' });
  await p.emit({ type: 'asr_up' });
  assert.deepEqual(await p.toasts(), [
    { text: 'O reconhecimento de voz caiu. Passe os slides pelos atalhos; ele tenta voltar sozinho.', kind: 'err' },
    { text: 'Reconhecimento de voz voltou.', kind: 'ok' },
  ]);
  await p.close();
});

test('a status of a followed song leaves little garbage behind', async () => {
  // Several a second for a whole service: what each one allocates, the web process's
  // collector has to take back, and its heaps grow with it.
  const p = await following();
  const statuses = (n) => p.page.evaluate((count) => {
    for (let s = 0; s < count; s++) {
      window.__mock.emit('zentivalo', { type: 'status', holyrics: 'ok', song: 'Santo', slide: 1 + (s % 2), listening: true, mode: 'automático', heard: `ouvido ${s}`, level: 0.02 + (s % 5) / 100, pregacao: 'cantando' });
    }
  }, n);
  await statuses(900); // more than two minutes of them: the quiet warning's whole window
  const cdp = await p.page.context().newCDPSession(p.page);
  await cdp.send('HeapProfiler.enable');
  await cdp.send('HeapProfiler.startSampling', { samplingInterval: 256, includeObjectsCollectedByMajorGC: true, includeObjectsCollectedByMinorGC: true });
  await statuses(300);
  const { profile } = await cdp.send('HeapProfiler.stopSampling');
  const total = (node) => node.selfSize + node.children.reduce((sum, c) => sum + total(c), 0);
  const perStatus = total(profile.head) / 300;
  assert.ok(perStatus < 6000, `bytes allocated per status: ${Math.round(perStatus)}`);
  await p.close();
});

// A long service in fast motion: songs followed slide by slide with the status events
// between, sermons with citations, outages. After a warm-up that fills every bounded
// list, as many events again leave the page's element count and its JavaScript heap
// where they were: nothing keeps every event.
test('a long service leaves the page as large as it was after the first songs', async () => {
  const p = await openPage(env, 'index.html');
  await p.emit({ type: 'power', on: true });
  const service = (from, songs) => p.page.evaluate(([first, count]) => {
    const emit = (payload) => window.__mock.emit('zentivalo', payload);
    const slides = [1, 2, 3, 4, 5, 6].map((n) => ({ n, text: `verso ${n} da música` }));
    for (let k = first; k < first + count; k++) {
      const name = `Música ${k}`;
      emit({ type: 'song_start', name, slide: 1, total: 6, slides, leitura: false });
      for (let n = 1; n <= 6; n++) {
        for (let s = 0; s < 12; s++) emit({ type: 'status', holyrics: 'ok', song: name, slide: n, slide_text: `verso ${n}`, listening: true, mode: 'automático', heard: `ouvido ${k}.${n}.${s}`, level: 0.02 + (s % 5) / 100, pregacao: 'cantando' });
        if (n < 6) emit({ type: 'decision', from: n, to: n + 1, rule: 'fim_do_slide', score: 0.9, heard: `ouvido ${k}.${n}`, live: true, latency_s: 0.3 });
      }
      emit({ type: 'song_stop', name, reason: 'operador trocou de música no Holyrics' });
      emit({ type: 'citacao', referencia: `Salmos ${k}, 1`, n_livro: 19, cap: k, verso: 1, texto: `texto ${k}` });
      if (k % 10 === 0) emit({ type: 'holyrics_problem', kind: 'offline', host: '127.0.0.1', port: 8091 });
      for (let s = 0; s < 20; s++) emit({ type: 'status', holyrics: 'ok', song: null, slide: null, slide_text: '', listening: false, mode: 'aguardando música', heard: '', level: 0.01, pregacao: 'ouvindo' });
    }
  }, [from, songs]);
  const cdp = await p.page.context().newCDPSession(p.page);
  const measure = async () => {
    await p.settle();
    await cdp.send('HeapProfiler.collectGarbage');
    const { usedSize } = await cdp.send('Runtime.getHeapUsage');
    const [elements, feed, citations] = await p.page.evaluate(() => import('./js/state.js').then((m) =>
      [document.getElementsByTagName('*').length, m.S.feed.length, m.S.citations.length]));
    return { usedSize, elements, feed, citations };
  };
  await service(1, 40);
  const warm = await measure();
  await service(41, 400);
  const after = await measure();
  assert.deepEqual([after.elements, after.feed, after.citations], [warm.elements, warm.feed, warm.citations]);
  assert.ok(after.usedSize - warm.usedSize < 512 * 1024, `heap ${warm.usedSize} → ${after.usedSize}`);
  await p.close();
});
