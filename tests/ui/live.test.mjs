// "Ao vivo": pill, power, moments, downloads, the now card, strip, help for an
// unreachable program, manual control and the citation lists.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser, openPage, bootstrap } from './bridge-mock.mjs';

let env;
before(async () => { env = await startBrowser(); });
after(async () => { await env.close(); });

const ok = (extra = {}) => ({ type: 'status', holyrics: 'ok', song: '', slide: 0, mode: 'automático', listening: false, level: 0, ...extra });

async function livePage(settingsExtra = {}, opts = {}) {
  return openPage(env, 'index.html', { boot: bootstrap({}, settingsExtra), ...opts });
}

async function switchOn(p) {
  await p.emit({ type: 'power', on: true });
}

const PILL_CASES = [
  [null, 'Conectando…', 'amber'],
  [ok({ holyrics: 'conectando' }), 'Holyrics desconectado', 'red'],
  [ok({ mode: 'PAUSADO (sem voz)', song: 'X' }), 'Pausado: ninguém cantando', ''],
  [ok({ mode: 'MANUAL (ASR fora do ar)', song: 'X' }), 'Manual: reconhecimento fora do ar', 'red'],
  [ok({ mode: 'PAUSADO', song: 'X' }), 'Automático pausado', 'amber'],
  [ok({ pregacao: 'ouvindo' }), 'Ouvindo a pregação', 'accent'],
  [ok({ pregacao: 'ouvindo', song: 'Santo' }), 'Ouvindo', 'accent'],
  [ok({ pregacao: 'ouvindo', song: 'Santo', mode: 'só observando' }), 'Observando', 'amber'],
  [ok(), 'Aguardando música', ''],
];

test('the status pill follows the first rule that applies', async () => {
  const p = await livePage();
  await switchOn(p);
  for (const [status, text, colour] of PILL_CASES) {
    if (status) await p.emit(status);
    assert.equal(await p.text('#pill'), text, JSON.stringify(status));
    assert.equal(await p.page.getAttribute('#pill', 'class'), 'pill' + (colour ? ' ' + colour : ''), text);
  }
  await p.emit({ type: 'power', on: false });
  assert.equal(await p.text('#pill'), 'Desligado');
  await p.close();
});

test('the sidebar tells the connection and the recognition state', async () => {
  const p = await livePage();
  assert.equal(await p.text('#conn-prog'), 'Holyrics');
  assert.equal(await p.text('#conn-asr'), 'Reconhecimento em espera');
  await switchOn(p);
  for (const [status, prog, asr] of [
    [ok({ listening: true }), 'Holyrics conectado', 'Reconhecendo a voz'],
    [ok({ holyrics: 'offline', mode: 'MANUAL (ASR fora do ar)', listening: true }), 'Holyrics desconectado', 'Reconhecimento fora'],
    [ok(), 'Holyrics conectado', 'Reconhecimento em espera'],
  ]) {
    await p.emit(status);
    assert.equal(await p.text('#conn-prog'), prog);
    assert.equal(await p.text('#conn-asr'), asr);
  }
  await p.close();
});

test('the power button asks for power and changes only with the power event', async () => {
  const p = await livePage();
  await p.page.click('#power');
  assert.deepEqual((await p.waitForCall('power')).args, { on: true });
  assert.equal(await p.text('#power'), 'Ligar');
  await switchOn(p);
  assert.equal(await p.text('#power'), 'Desligar');
  await p.clearCalls();
  await p.page.click('#power');
  assert.deepEqual((await p.waitForCall('power')).args, { on: false });
  await p.close();
});

test('with Holyrics chosen and no token the power button only explains', async () => {
  const p = await livePage({ token: '  ' });
  await p.page.click('#power');
  await p.settle();
  assert.deepEqual(await p.calls('power'), []);
  assert.deepEqual(await p.toasts(), [{ text: 'Configure o Holyrics primeiro.', kind: 'warn' }]);
  await p.close();
  const pp = await livePage({ token: '', projetor: 'propresenter' });
  await pp.page.click('#power');
  await pp.waitForCall('power', (a) => a.on === true);
  await pp.close();
});

const MOMENT_CASES = [
  {
    name: 'off, everything ready',
    settings: {}, on: false,
    lines: ['Passa a letra ouvindo quem canta', 'Passa os versículos ouvindo quem lê', 'Avisa quando citam um versículo, para projetar'],
  },
  {
    name: 'Louvor and Leitura switched off',
    settings: { modo_musica: false, modo_biblia: false }, on: false,
    lines: ['Desligado', 'Desligado', 'Desligado'], looks: [['off'], ['off'], ['off']],
  },
  {
    // Beside the switch, whether switching it on would help.
    name: 'Leitura switched off with files that cannot come on this installation',
    settings: { modo_biblia: false, leitura_pronta: false, citacao_pronta: false, modelos: { leitura: { estado: 'erro', erro: 'x', motivo: 'sem_digesto' }, citacao: { estado: 'erro', erro: 'x', motivo: 'sem_digesto' } } }, on: false,
    lines: ['Passa a letra ouvindo quem canta', 'Desligado · não funciona nesta instalação', 'Desligado · não funciona nesta instalação'], looks: [[], ['off'], ['off']],
  },
  {
    name: 'Leitura switched off, its files refused and put in place by hand, the citations still downloading',
    settings: { modo_biblia: false, leitura_pronta: true, citacao_pronta: false, modelos: { leitura: { estado: 'erro', erro: 'x', motivo: 'sem_digesto' }, citacao: { estado: 'baixando', baixado: 0, total: 0 } } }, on: false,
    lines: ['Passa a letra ouvindo quem canta', 'Desligado', 'Desligado'], looks: [[], ['off'], ['off']],
  },
  {
    name: 'a song followed while the preaching waits',
    settings: {}, on: true, item: { name: 'Santo', slides: [{ n: 1, text: 'Santo' }] }, status: ok({ song: 'Santo', slide: 1, pregacao: 'cantando' }),
    lines: ['Ouvindo · Santo', 'Esperando uma leitura no projetor', 'Em espera: estão cantando'], looks: [['current'], [], []],
  },
  {
    name: 'a reading followed with its version',
    settings: {}, on: true, version: 'NVI', item: { name: 'Salmos 23', leitura: true, slides: [{ n: 1, text: 'O Senhor', rotulo: '1' }] }, status: ok({ song: 'Salmos 23', slide: 1, pregacao: 'leitura' }),
    lines: ['Esperando uma música no projetor', 'Salmos 23 · NVI', 'Em espera: leitura da Bíblia'], looks: [[], ['current'], []],
  },
  {
    name: 'the preaching listened to',
    settings: {}, on: true, status: ok({ pregacao: 'ouvindo' }),
    lines: ['Esperando uma música no projetor', 'Esperando uma leitura no projetor', 'Ouvindo a pregação'], looks: [[], [], ['current', 'listening']],
  },
  {
    name: 'the preaching listener failed',
    settings: {}, on: true, status: ok({ pregacao: 'sem_modelo', pregacao_erro: 'modelo corrompido' }),
    lines: ['Esperando uma música no projetor', 'Esperando uma leitura no projetor', 'modelo corrompido'], looks: [[], [], ['error']],
  },
  {
    name: 'files still downloading',
    settings: { leitura_pronta: false, citacao_pronta: false, modelos: { leitura: { estado: 'baixando', baixado: 12400000, total: 330000000 }, citacao: { estado: 'baixando', baixado: 0, total: 0 } } },
    on: false,
    lines: ['Passa a letra ouvindo quem canta', 'Preparando: baixando 12 de 330 MB', 'Preparando…'],
  },
  {
    name: 'the reading download failed',
    settings: { leitura_pronta: false, modelos: { leitura: { estado: 'erro', erro: 'rede' } } }, on: false,
    lines: ['Passa a letra ouvindo quem canta', 'Não consegui baixar os arquivos', 'Avisa quando citam um versículo, para projetar'], looks: [[], ['error'], []],
  },
  {
    name: 'both downloads failed, assistant off',
    settings: { leitura_pronta: false, citacao_pronta: false, modelos: { leitura: { estado: 'erro', erro: 'x' }, citacao: { estado: 'erro', erro: 'x' } } }, on: false,
    lines: ['Passa a letra ouvindo quem canta', 'Não consegui baixar os arquivos', 'Não consegui baixar os arquivos'], looks: [[], ['error'], ['error']],
  },
  {
    name: 'both downloads failed while the preaching has no model',
    settings: { leitura_pronta: false, citacao_pronta: false, modelos: { leitura: { estado: 'erro', erro: 'x' }, citacao: { estado: 'erro', erro: 'x' } } },
    on: true, status: ok({ pregacao: 'sem_modelo', pregacao_erro: '' }),
    lines: ['Esperando uma música no projetor', 'Não consegui baixar os arquivos', 'Não consegui baixar os arquivos'], looks: [[], ['error'], ['error']],
  },
];

test('the three moments show their lines and looks', async () => {
  for (const c of MOMENT_CASES) {
    const p = await livePage(c.settings);
    if (c.on) await switchOn(p);
    if (c.version) await p.emit({ type: 'leitura_versao', versao: c.version, aba: c.version });
    if (c.item) await p.emit({ type: 'song_start', leitura: false, ...c.item });
    if (c.status) await p.emit(c.status);
    const lines = [await p.text('#m-louvor-line'), await p.text('#m-leitura-line'), await p.text('#m-pregacao-line')];
    assert.deepEqual(lines, c.lines, c.name);
    if (c.looks) {
      const looks = await p.page.$$eval('.moment', (ms) => ms.map((m) => ['off', 'current', 'error', 'listening'].filter((k) => m.classList.contains(k))));
      assert.deepEqual(looks, c.looks, c.name);
    }
    await p.close();
  }
});

test('the preaching line names the newest citation while listening', async () => {
  const p = await livePage();
  await switchOn(p);
  await p.emit(ok({ pregacao: 'ouvindo' }));
  await p.emit({ type: 'citacao', referencia: 'João 3, 16', n_livro: 43, cap: 3, verso: 16, texto: 'Porque Deus amou o mundo' });
  assert.equal(await p.text('#m-pregacao-line'), 'Ouvindo a pregação · última: João 3, 16');
  await p.close();
});

test('turning Louvor off while Leitura is off is refused and nothing is saved', async () => {
  const p = await livePage({ modo_biblia: false });
  await p.page.click('#sw-louvor');
  await p.settle();
  assert.deepEqual(await p.calls('save_settings'), []);
  assert.deepEqual(await p.toasts(), [{ text: 'Deixe pelo menos um ligado: Louvor ou Leitura e pregação.', kind: 'warn' }]);
  await p.close();
});

test('switching a moment saves it and restarts a running assistant', async () => {
  const p = await livePage();
  await switchOn(p);
  await p.clearCalls();
  await p.page.click('#sw-leitura');
  await p.waitForCall('power', (a) => a.on === true);
  assert.deepEqual((await p.calls()).map((c) => [c.name, c.args]), [
    ['save_settings', { patch: { modo_biblia: false } }],
    ['power', { on: false }],
    ['power', { on: true }],
  ]);
  assert.deepEqual(await p.toasts(), [{ text: 'Bíblia e pregação desligadas.', kind: 'ok' }]);
  assert.equal(await p.text('#m-leitura-line'), 'Desligado');
  await p.close();
});

test('the Culto / Ensaio switch saves only a change, without restarting', async () => {
  const p = await livePage();
  await switchOn(p);
  await p.clearCalls();
  await p.page.click('#mode-culto');
  await p.settle();
  assert.deepEqual(await p.calls(), []);
  await p.page.click('#mode-ensaio');
  await p.waitForCall('save_settings');
  await p.settle();
  assert.deepEqual((await p.calls()).map((c) => [c.name, c.args]), [['save_settings', { patch: { ensaio: true } }]]);
  assert.deepEqual(await p.toasts(), [{ text: 'Modo Ensaio: ele acompanha quando a banda repete, volta ou pula partes.', kind: 'ok' }]);
  assert.equal(await p.page.getAttribute('#mode-ensaio', 'class'), 'sel');
  await p.close();
});

test('the mode switch saves live and says what it does', async () => {
  const p = await livePage();
  await p.page.click('#mode-watch');
  await p.waitForCall('save_settings', (a) => a.patch.live === false);
  await p.settle();
  assert.deepEqual(await p.toasts(), [{ text: 'Só observando, sem mexer no Holyrics.', kind: 'warn' }]);
  assert.equal(await p.page.getAttribute('#mode-watch', 'class'), 'sel');
  await p.close();
});

test('the download notice shows sizes, then only failures with a retry', async () => {
  const p = await livePage({ leitura_pronta: false, citacao_pronta: false });
  await p.emit({ type: 'modelos', pacote: 'leitura', estado: 'baixando', baixado: 12400000, total: 330000000 });
  assert.equal(await p.text('#download-text'), 'Preparando a leitura da Bíblia: baixando 12 de 330 MB (só na primeira vez). · Preparando as citações da pregação…');
  assert.equal(await p.visible('#download-retry'), false);
  await p.emit({ type: 'modelos', pacote: 'citacao', estado: 'erro', erro: 'sem rede' });
  assert.equal(await p.text('#download-text'), 'Não consegui baixar os arquivos para as citações da pregação. Confira a internet deste computador.');
  await p.emit({ type: 'modelos', pacote: 'citacao', estado: 'erro', erro: 'sem como conferir', motivo: 'sem_digesto' });
  assert.equal(await p.text('#download-text'), 'O Sambriquel não avisa das citações da pregação nesta instalação: ela veio sem a lista oficial que confere os arquivos de que ele precisa. Quem instalou o Sambriquel pode acrescentar essa lista (veja “Local models” no README).');
  assert.equal(await p.text('#m-pregacao-line'), 'Não funciona nesta instalação');
  assert.equal(await p.visible('#download-retry'), false, 'asking again would only be refused again');
  await p.emit({ type: 'modelos', pacote: 'citacao', estado: 'erro', erro: 'sem rede' });
  await p.page.click('#download-retry');
  await p.waitForCall('baixar_modelos');
  assert.equal(await p.visible('#download-retry'), false);
  assert.match(await p.text('#download-text'), /Preparando as citações da pregação…$/);
  await p.clearCalls();
  await p.emit({ type: 'modelos', pacote: 'leitura', estado: 'pronto' });
  await p.waitForCall('save_settings', (a) => JSON.stringify(a.patch) === '{}');
  await p.close();
});

test('a page that loads says nothing of the files before it knows their state, then that state at once', async () => {
  const refused = { estado: 'erro', erro: 'sem como conferir', motivo: 'sem_digesto' };
  const boot = bootstrap({}, { leitura_pronta: false, citacao_pronta: false, modelos: { leitura: refused, citacao: refused } });
  const p = await openPage(env, 'index.html', { answers: { bootstrap: { __after: 2000, value: boot } }, waitReady: false });
  await p.waitForCall('bootstrap');
  assert.equal(await p.visible('#download-notice'), false);
  assert.deepEqual([await p.text('#m-leitura-line'), await p.text('#m-pregacao-line')], ['Passa os versículos ouvindo quem lê', 'Avisa quando citam um versículo, para projetar']);
  await p.waitForCall('log_js', (a) => a.msg.startsWith('interface pronta'));
  assert.deepEqual([await p.text('#m-leitura-line'), await p.text('#m-pregacao-line')], ['Não funciona nesta instalação', 'Não funciona nesta instalação']);
  assert.match(await p.text('#download-text'), /^O Sambriquel não acompanha a leitura da Bíblia nem avisa das citações da pregação nesta instalação: /);
  assert.equal(await p.visible('#download-retry'), false);
  await p.close();
});

test('download progress is redrawn at most every 700 ms, with the latest numbers', async () => {
  const p = await livePage({ leitura_pronta: false }, { pausedClock: new Date('2026-03-01T10:00:00') });
  const progress = (mb) => p.emit({ type: 'modelos', pacote: 'leitura', estado: 'baixando', baixado: mb * 1e6, total: 100e6 });
  await progress(1);
  assert.equal(await p.text('#m-leitura-line'), 'Preparando: baixando 1 de 100 MB');
  await progress(2);
  await progress(3);
  assert.equal(await p.text('#m-leitura-line'), 'Preparando: baixando 1 de 100 MB');
  await p.page.clock.runFor(700);
  assert.equal(await p.text('#m-leitura-line'), 'Preparando: baixando 3 de 100 MB');
  await p.emit({ type: 'modelos', pacote: 'leitura', estado: 'erro' });
  assert.equal(await p.text('#m-leitura-line'), 'Não consegui baixar os arquivos');
  await p.close();
});

test('a failed attempt shows in the cards at once, a new attempt its progress, a retry its start', async () => {
  const p = await livePage({ leitura_pronta: false, citacao_pronta: false });
  await switchOn(p);
  await p.emit(ok({ pregacao: 'carregando' }));
  const lines = async () => [await p.text('#m-leitura-line'), await p.text('#m-pregacao-line')];
  await p.emit({ type: 'modelos', pacote: 'leitura', estado: 'baixando', baixado: 0, total: 44e6 });
  assert.deepEqual(await lines(), ['Preparando: baixando 0 de 44 MB', 'Preparando…']);
  // The first attempt failed: the next one comes by itself in 20 s, so no retry is offered.
  await p.emit({ type: 'modelos', pacote: 'leitura', estado: 'erro', erro: 'o servidor respondeu 404 para doduza_leitura.dat', motivo: 'tenta_de_novo' });
  assert.deepEqual(await lines(), ['Não consegui baixar os arquivos', 'Preparando…']);
  assert.equal(await p.text('#download-text'), 'Não consegui baixar os arquivos para a leitura da Bíblia. Confira a internet deste computador; ele tenta de novo sozinho.');
  assert.equal(await p.visible('#download-retry'), false);
  await p.emit({ type: 'modelos', pacote: 'leitura', estado: 'baixando', baixado: 0, total: 44e6 });
  await new Promise((r) => setTimeout(r, 800)); // progress is redrawn at most every 700 ms
  assert.deepEqual(await lines(), ['Preparando: baixando 0 de 44 MB', 'Preparando…']);
  // The download gave up on the reading; the citations cannot be checked at all.
  await p.emit({ type: 'modelos', pacote: 'leitura', estado: 'erro', erro: 'sem rede' });
  await p.emit({ type: 'modelos', pacote: 'citacao', estado: 'erro', erro: 'sem como conferir', motivo: 'sem_digesto' });
  assert.deepEqual(await lines(), ['Não consegui baixar os arquivos', 'Não funciona nesta instalação']);
  assert.equal(await p.visible('#download-retry'), true);
  await p.page.click('#download-retry');
  await p.waitForCall('baixar_modelos');
  assert.deepEqual(await lines(), ['Preparando…', 'Não funciona nesta instalação'], 'only what can come is shown as coming');
  await p.emit({ type: 'modelos', pacote: 'leitura', estado: 'erro', erro: 'sem rede' });
  assert.equal(await p.text('#m-leitura-line'), 'Não consegui baixar os arquivos');
  await p.close();
});

// A reading without its files says they are still to come only while a download brings them.
const NO_FILES = { motivo: 'sem_texto_no_arquivo', pronto: false };
const READING_OFF_CASES = [
  [NO_FILES, 'Os arquivos da leitura da Bíblia ainda não estão neste computador.'],
  [NO_FILES, 'Os arquivos da leitura da Bíblia ainda não estão neste computador.', { leitura: { estado: 'erro', erro: 'x', motivo: 'tenta_de_novo' } }],
  [NO_FILES, 'Não consegui baixar os arquivos da leitura da Bíblia: confira a internet deste computador e toque em "Tentar de novo".', { leitura: { estado: 'erro', erro: 'sem rede' } }],
  [NO_FILES, 'O Sambriquel não acompanha a leitura da Bíblia nesta instalação: ela veio sem a lista oficial que confere os arquivos de que ele precisa. Quem instalou o Sambriquel pode acrescentar essa lista (veja “Local models” no README).', { leitura: { estado: 'erro', erro: 'x', motivo: 'sem_digesto' } }],
  [{ motivo: 'sem_texto_no_arquivo', pronto: true }, 'O texto desta passagem não está na Bíblia deste computador.'],
  [{ motivo: 'versao_sem_texto', pronto: true }, 'O Sambriquel não tem o texto da versão da Bíblia que está no Holyrics.'],
  [{ motivo: 'referencia', pronto: true }, 'Não reconheci a referência desta leitura.'],
  [{ motivo: 'permissao', pronto: true }, 'Falta liberar no Holyrics as ações da Bíblia que o Sambriquel usa.'],
  [{ motivo: 'outro', pronto: true }, 'Não consegui acompanhar esta leitura; os detalhes ficam no log do Sambriquel.'],
];

test('a reading on screen that cannot be followed is shown with the reason', async () => {
  for (const [failure, why, modelos = {}] of READING_OFF_CASES) {
    const p = await livePage({ leitura_pronta: failure.pronto, modelos });
    await switchOn(p);
    await p.emit(ok({ pregacao: 'ouvindo' }));
    // What the session sends when the passage cannot be followed.
    await p.emit({ type: 'troca_musica', motivo: 'música projetada no Holyrics', nome: 'John 3:16' });
    await p.emit({ type: 'leitura_falhou', arquivo: 'ausente', tamanho: 0, versoes: 0, ...failure });
    await p.emit({ type: 'info', msg: 'Não consegui acompanhar a leitura de "John 3:16".' });
    await p.emit(ok({ pregacao: 'ouvindo' }));
    assert.equal(await p.text('#idle-title'), 'Leitura na tela: John 3:16', failure.motivo);
    assert.equal(await p.text('#idle-text'), why + ' Passe os versículos pelo Holyrics, como de costume.', JSON.stringify(modelos));
    assert.equal(await p.text('#pill'), 'Leitura sem acompanhar');
    assert.equal(await p.text('#m-leitura-line'), 'John 3:16 · sem acompanhar');
    assert.equal(await p.visible('#preach-panel'), false);
    await p.close();
  }
});

test('a reading not followed gives way to the next item, comes back with it and leaves the screen', async () => {
  const p = await livePage({}, { pausedClock: new Date('2026-03-01T10:00:00') });
  await switchOn(p);
  await p.emit(ok());
  await p.emit({ type: 'troca_musica', nome: 'John 3:16' });
  await p.emit({ type: 'leitura_falhou', motivo: 'permissao', pronto: true });
  assert.equal(await p.text('#idle-title'), 'Leitura na tela: John 3:16');
  // Another item projected that is not followed either.
  await p.emit({ type: 'troca_musica', nome: 'Aviso' });
  assert.equal(await p.text('#idle-title'), 'Aguardando uma música');
  // The same reading again: the session does not repeat its failure, the page remembers it.
  await p.emit({ type: 'troca_musica', nome: 'John 3:16' });
  assert.equal(await p.text('#idle-title'), 'Leitura na tela: John 3:16');
  // Retried every 30 s while it stays on screen.
  await p.page.clock.runFor(30000);
  await p.emit({ type: 'troca_musica', nome: 'John 3:16' });
  await p.page.clock.runFor(30000);
  assert.equal(await p.text('#idle-title'), 'Leitura na tela: John 3:16');
  await p.page.clock.runFor(16000);
  assert.equal(await p.text('#idle-title'), 'Aguardando uma música');
  assert.equal(await p.text('#pill'), 'Aguardando música');
  // A followed song replaces it at once.
  await p.emit({ type: 'troca_musica', nome: 'John 3:16' });
  await p.emit({ type: 'song_start', name: 'Santo', slides: [{ n: 1, text: 'Santo' }], leitura: false });
  await p.emit(ok({ song: 'Santo', slide: 1 }));
  assert.equal(await p.text('#now-name'), 'Santo');
  await p.emit({ type: 'song_stop', name: 'Santo', reason: 'saiu' });
  await p.emit(ok());
  assert.equal(await p.text('#idle-title'), 'Aguardando uma música');
  await p.close();
});

test('readings that failed long ago are forgotten, so a long day keeps only the recent ones', async () => {
  const p = await livePage({}, { pausedClock: new Date('2026-03-01T10:00:00') });
  await switchOn(p);
  await p.emit(ok());
  // A reading every 4 minutes over two hours, none of them followed.
  for (let i = 0; i < 30; i++) {
    await p.emit({ type: 'troca_musica', nome: `Leitura ${i}` });
    await p.emit({ type: 'leitura_falhou', motivo: 'permissao', pronto: true });
    await p.page.clock.runFor(240000);
  }
  // Those of the last 10 minutes come back with their reason; an older one does not.
  await p.emit({ type: 'troca_musica', nome: 'Leitura 28' });
  assert.equal(await p.text('#idle-title'), 'Leitura na tela: Leitura 28');
  await p.emit({ type: 'troca_musica', nome: 'Leitura 26' });
  assert.equal(await p.text('#idle-title'), 'Aguardando uma música');
  await p.emit({ type: 'troca_musica', nome: 'Leitura 0' });
  assert.equal(await p.text('#idle-title'), 'Aguardando uma música');
  // The page's own record holds no more than those.
  const kept = await p.page.evaluate(async () => Object.keys((await import(new URL('js/state.js', location.href))).S.failedReadings));
  assert.deepEqual(kept.sort(), ['Leitura 27', 'Leitura 28', 'Leitura 29']);
  await p.close();
});

test('a status that changes nothing on screen writes nothing to the page', async () => {
  const p = await livePage();
  await switchOn(p);
  await p.emit({ type: 'song_start', name: 'Santo', slides: SONG, leitura: false });
  const status = ok({ song: 'Santo', slide: 2, listening: true, pregacao: 'cantando' });
  await p.emit(status);
  await p.page.evaluate(() => {
    window.__mutations = 0;
    new MutationObserver((list) => { window.__mutations += list.length; })
      .observe(document.getElementById('view-live'), { subtree: true, childList: true, attributes: true, characterData: true });
  });
  // The session sends its status several times a second; the slide stays.
  for (let i = 0; i < 20; i++) await p.emit(status);
  await p.settle();
  assert.equal(await p.page.evaluate(() => window.__mutations), 0);
  // A new slide is written.
  await p.emit({ ...status, slide: 3 });
  await p.settle();
  assert.ok(await p.page.evaluate(() => window.__mutations) > 0);
  assert.equal(await p.text('#now-count'), 'Slide 3 de 3');
  assert.equal(await p.text('#now-text'), 'Aleluia');
  await p.close();
});

const SONG = [{ n: 1, text: 'Santo, santo' }, { n: 2, text: 'Digno é o Cordeiro' }, { n: 3, text: 'Aleluia' }];

test('a page that (re)loads while a song is followed shows it at once', async () => {
  const aoVivo = {
    status: ok({ song: 'Santo', slide: 2, listening: true, pregacao: 'cantando' }),
    item: { type: 'song_start', name: 'Santo', slides: SONG, total: 3, slide: 1, leitura: false },
    problema: null, versao: null, permissao: null, projetado: { type: 'troca_musica', nome: 'Santo', ha_ms: 9000 }, falhas: {},
  };
  const p = await openPage(env, 'index.html', { boot: bootstrap({ running: true, ao_vivo: aoVivo }) });
  assert.equal(await p.text('#power'), 'Desligar');
  assert.equal(await p.text('#pill'), 'Ouvindo');
  assert.equal(await p.text('#now-name'), 'Santo');
  assert.equal(await p.text('#now-count'), 'Slide 2 de 3');
  assert.equal(await p.text('#now-text'), 'Digno é o Cordeiro');
  assert.equal(await p.text('#conn-asr'), 'Reconhecendo a voz');
  assert.equal(await p.text('#m-louvor-line'), 'Ouvindo · Santo');
  assert.equal(await p.text('#m-pregacao-line'), 'Em espera: estão cantando');
  await p.close();
  // Switched off meanwhile: what the last session left is not shown.
  const off = await openPage(env, 'index.html', { boot: bootstrap({ running: false, ao_vivo: aoVivo }) });
  assert.equal(await off.text('#pill'), 'Desligado');
  assert.equal(await off.visible('#now-follow'), false);
  await off.close();
});

test('a page that loads while a reading cannot be followed shows it, and the unreachable program', async () => {
  const reading = {
    status: ok(), item: null, problema: null, versao: null, permissao: { type: 'holyrics_permissao', faltam: ['GetBible'], pedido: 'denied' },
    projetado: { type: 'troca_musica', nome: 'John 3:16', ha_ms: 5000 }, falhas: { 'John 3:16': { type: 'leitura_falhou', motivo: 'permissao', pronto: true, ha_ms: 5000 } },
  };
  const p = await openPage(env, 'index.html', { boot: bootstrap({ running: true, ao_vivo: reading }) });
  assert.equal(await p.text('#idle-title'), 'Leitura na tela: John 3:16');
  assert.equal(await p.text('#pill'), 'Leitura sem acompanhar');
  assert.match(await p.text('#perm-notice'), /^O Holyrics recusou: GetBible\./);
  await p.close();
  const gone = await openPage(env, 'index.html', { boot: bootstrap({ running: true, ao_vivo: { ...reading, projetado: { nome: 'John 3:16', ha_ms: 50000 } } }) });
  assert.equal(await gone.text('#idle-title'), 'Aguardando uma música');
  await gone.close();
  const down = { status: ok({ holyrics: 'sem conexão' }), problema: { type: 'holyrics_problem', kind: 'offline', host: '127.0.0.1', port: 8091 } };
  const d = await openPage(env, 'index.html', { boot: bootstrap({ running: true, ao_vivo: down }) });
  assert.equal(await d.text('#idle-title'), 'O Holyrics não está respondendo');
  await d.close();
});

// "No Holyrics, clique em Permitir…" is Holyrics' own: it goes with a change of program
// (the settings' switch or the wizard's), also on the way back to Holyrics, whose next
// session asks again; a save that keeps the program keeps it.
test('the Holyrics permission notice goes when the program changes', async () => {
  const falta = { type: 'holyrics_permissao', faltam: ['SetBibleSettings'], pedido: 'pending' };
  const notice = 'No Holyrics, clique em Permitir no pedido do Sambriquel (SetBibleSettings).';
  const shown = (p) => p.page.evaluate(() => { const e = document.querySelector('#perm-notice'); return e.hidden ? '' : e.textContent; });
  const ways = [
    ['the settings switch', async (p, prog) => {
      await p.page.click('.nav-btn[data-view="settings"]');
      await p.page.click(`#s-prog button[data-prog="${prog}"]`);
    }],
    ['the wizard', async (p, prog) => {
      if (await p.page.evaluate(() => document.querySelector('#wizard').hidden)) {
        await p.page.click('.nav-btn[data-view="settings"]');
        await p.page.click('#s-redo');
      }
      await p.page.click(`#wz-prog button[data-prog="${prog}"]`);
    }],
  ];
  for (const [way, change] of ways) {
    const p = await openPage(env, 'index.html', { boot: bootstrap({ running: true, ao_vivo: { status: ok(), permissao: falta } }) });
    assert.equal(await shown(p), notice, way);
    await p.page.click('#mode-watch'); // a save that keeps the program
    await p.waitForCall('save_settings', (a) => a.patch.live === false);
    assert.equal(await shown(p), notice, way);
    for (const prog of ['propresenter', 'holyrics']) {
      await p.clearCalls();
      await change(p, prog);
      await p.waitForCall('save_settings', (a) => a.patch.projetor === prog);
      await p.page.waitForFunction(() => document.querySelector('#perm-notice').hidden);
      assert.equal(await shown(p), '', `${way}: ${prog}`);
    }
    await p.emit(falta); // Holyrics' new session still finds it missing
    assert.equal(await shown(p), notice, way);
    assert.deepEqual(p.errors, []);
    await p.close();
  }
});

test('a power event that comes while the page starts is not undone by the start', async () => {
  const p = await openPage(env, 'index.html', { waitReady: false, answers: { list_devices: { __after: 600, value: [] } } });
  await p.waitForCall('list_devices');
  await switchOn(p);
  await p.emit(ok({ song: 'Santo', slide: 1 }));
  await p.emit({ type: 'song_start', name: 'Santo', slides: SONG, leitura: false });
  await p.waitForCall('log_js', (a) => a.msg.startsWith('interface pronta'));
  assert.equal(await p.text('#power'), 'Desligar');
  assert.equal(await p.text('#now-name'), 'Santo');
  await p.close();
});

const PSALM = [
  { n: 1, rotulo: '1', text: 'O Senhor é o meu pastor' },
  { n: 2, rotulo: '2', text: 'Em verdes pastos' },
  { n: 3, rotulo: '3', text: 'Refrigera a minha alma' },
  { n: 4, rotulo: '4', text: 'Ainda que eu andasse' },
  { n: 5, rotulo: '5 (1/2)', text: 'Preparas uma mesa' },
  { n: 6, rotulo: '5 (2/2)', text: 'unges a minha cabeça' },
  { n: 7, rotulo: '6', text: 'Certamente que a bondade' },
];

test('a reading with a split verse: strip, count and the end of the chapter', async () => {
  const p = await livePage();
  await switchOn(p);
  await p.emit({ type: 'song_start', name: 'Salmos 23', slides: PSALM, leitura: true });
  await p.emit(ok({ song: 'Salmos 23', slide: 6 }));
  assert.deepEqual(await p.page.$$eval('#strip .chip', (c) => c.map((e) => e.textContent)), ['1', '2', '3', '4', '5a', '5b', '6']);
  assert.equal(await p.text('#now-count'), 'Versículo 5 (2/2) de 6');
  assert.equal(await p.text('#now-text'), 'unges a minha cabeça');
  assert.equal(await p.text('#now-next'), 'Certamente que a bondade');
  assert.deepEqual(await p.page.$$eval('#strip .chip', (c) => c.map((e) => (e.classList.contains('cur') ? 'cur' : e.classList.contains('done') ? 'done' : '-'))), ['done', 'done', 'done', 'done', 'done', 'cur', '-']);
  await p.emit(ok({ song: 'Salmos 23', slide: 7 }));
  assert.equal(await p.text('#now-next'), '(fim do capítulo)');
  assert.equal(await p.text('#now-count'), 'Versículo 6 de 6');
  await p.close();
});

test('a song: repeats are marked after their first time; blank slides read as name or "(slide vazio)"', async () => {
  const p = await livePage();
  await switchOn(p);
  const slides = [
    { n: 1, text: '' },
    { n: 2, text: 'Santo, santo\né o Senhor' },
    { n: 3, text: 'Digno é o Cordeiro' },
    { n: 4, text: ' santo, SANTO\né o senhor ' },
    { n: 5, text: '   ' },
  ];
  await p.emit({ type: 'song_start', name: 'Santo', slides, leitura: false });
  await p.emit(ok({ song: 'Santo', slide: 1 }));
  assert.equal(await p.text('#now-text'), 'Santo');
  assert.equal(await p.text('#now-count'), 'Slide 1 de 5');
  assert.deepEqual(await p.page.$$eval('#strip .chip', (c) => c.map((e) => e.classList.contains('rep'))), [false, false, false, true, false]);
  assert.equal(await p.page.getAttribute('#strip .chip >> nth=1', 'title'), 'Santo, santo / é o Senhor');
  assert.equal(await p.page.getAttribute('#strip .chip >> nth=0', 'title'), 'vazio');
  await p.emit(ok({ song: 'Santo', slide: 5 }));
  assert.equal(await p.text('#now-text'), '(slide vazio)');
  assert.equal(await p.text('#now-next'), '(fim da música)');
  await p.emit(ok({ song: 'Santo' , slide: 0 }));
  assert.equal(await p.text('#now-count'), '');
  await p.emit({ type: 'song_stop', name: 'Santo', reason: 'saiu' });
  assert.equal(await p.visible('#now-follow'), false);
  assert.equal(await p.text('#idle-title'), 'Aguardando uma música');
  await p.close();
});

const HELP_CASES = [
  ['propresenter', { kind: 'api', host: '10.0.0.5', port: 1025 }, 'O ProPresenter respondeu com erro', ['Tentar de novo', 'Conferir a conexão', 'Abrir o log']],
  // a reply too large to read is not blamed on the port
  ['propresenter', { kind: 'api', grande: true, host: '127.0.0.1', port: 1025 }, 'O ProPresenter mandou uma resposta grande demais', ['Tentar de novo', 'Abrir o log'], /^O Sambriquel não lê uma resposta desse tamanho\. Ele tenta de novo sozinho; os detalhes ficam no log do Sambriquel\.$/],
  ['propresenter', { kind: 'offline', host: '10.0.0.5', port: 1025 }, 'O ProPresenter não está respondendo', ['Tentar de novo', 'Conferir a conexão'], /procurando o ProPresenter em 10\.0\.0\.5:1025\./],
  // a reply that began and stalls comes from a program that is there, only slow
  ['propresenter', { kind: 'offline', lenta: true, host: '10.0.0.5', port: 1025 }, 'O ProPresenter está respondendo devagar demais', ['Tentar de novo', 'Abrir o log'], /^Ele começou a responder, mas a resposta não chegou inteira a tempo\. Confira se o computador do ProPresenter e a rede não estão sobrecarregados\. O Sambriquel tenta de novo sozinho; os detalhes ficam no log do Sambriquel\.$/],
  ['holyrics', { kind: 'offline', lenta: true, host: ' localhost ', port: 8091 }, 'O Holyrics está respondendo devagar demais', ['Tentar de novo', 'Abrir o log'], /^Ele começou a responder, mas a resposta não chegou inteira a tempo\. Confira se o computador do Holyrics e a rede/],
  ['holyrics', { kind: 'offline', lenta: true, host: '192.168.0.9', port: 8091 }, 'O Holyrics está respondendo devagar demais', ['Tentar de novo', 'Abrir o log']],
  ['holyrics', { kind: 'token', host: '127.0.0.1', port: 8091 }, 'O Holyrics recusou o token', ['Conferir a conexão', 'Tentar de novo']],
  ['holyrics', { kind: 'permission', host: '127.0.0.1', port: 8091 }, 'Falta liberar ações no Holyrics', ['Conferir a conexão', 'Tentar de novo']],
  ['holyrics', { kind: 'api', host: '127.0.0.1', port: 8091 }, 'O Holyrics respondeu com erro', ['Tentar de novo', 'Abrir o log']],
  ['holyrics', { kind: 'offline', host: '192.168.0.9', port: 8091 }, 'Sem conexão com o Holyrics do outro computador', ['Tentar de novo', 'Conferir a conexão'], /procurando o Holyrics em 192\.168\.0\.9:8091\./],
  ['holyrics', { kind: 'offline', host: ' localhost ', port: 8091 }, 'O Holyrics não está respondendo', ['Abrir Holyrics', 'Tentar de novo', 'Conferir a conexão']],
  // the engine knows this computer's own addresses, however typed
  ['holyrics', { kind: 'offline', host: '192.168.0.9', port: 8091, local: true }, 'O Holyrics não está respondendo', ['Abrir Holyrics', 'Tentar de novo', 'Conferir a conexão']],
  ['holyrics', { kind: 'offline', host: '127.0.0.2', port: 8091, local: true }, 'O Holyrics não está respondendo', ['Abrir Holyrics', 'Tentar de novo', 'Conferir a conexão']],
  ['holyrics', null, 'O Holyrics não está respondendo', ['Abrir Holyrics', 'Tentar de novo', 'Conferir a conexão']],
];

test('an unreachable program is explained by kind and place', async () => {
  for (const [projetor, problem, title, buttons, text] of HELP_CASES) {
    const p = await livePage({ projetor, host: '' });
    await switchOn(p);
    if (problem) await p.emit({ type: 'holyrics_problem', ...problem });
    await p.emit(ok({ holyrics: 'offline' }));
    assert.equal(await p.text('#idle-title'), title);
    assert.deepEqual(await p.page.$$eval('#idle-buttons button', (b) => b.map((e) => e.textContent)), buttons, title);
    assert.equal(await p.page.getAttribute('#idle-buttons button >> nth=0', 'class'), 'btn primary');
    if (text) assert.match(await p.text('#idle-text'), text);
    await p.close();
  }
});

// The card, the pill, the sidebar and the feed follow the latest problem, whatever the
// short status: a slow reply is no closed program, and what came after it replaces it.
test('the card, the pill and the sidebar say the latest problem and agree', async () => {
  for (const projetor of ['holyrics', 'propresenter']) {
    const p = await livePage({ projetor, host: '' });
    const prog = projetor === 'holyrics' ? 'Holyrics' : 'ProPresenter';
    await switchOn(p);
    const steps = [
      [{ kind: 'offline', lenta: true }, 'sem conexão', `O ${prog} está respondendo devagar demais`, `${prog} respondendo devagar`, `${prog} RESPONDENDO DEVAGAR`],
      [{ kind: 'offline' }, 'sem conexão', `O ${prog} não está respondendo`, `${prog} desconectado`, `${prog} SEM RESPOSTA`],
      [{ kind: 'api', grande: true }, 'erro', `O ${prog} mandou uma resposta grande demais`, `${prog} desconectado`, `${prog} ERRO`],
      [{ kind: 'api' }, 'erro', `O ${prog} respondeu com erro`, `${prog} desconectado`, `${prog} ERRO`],
      [{ kind: 'offline', lenta: true }, 'sem conexão', `O ${prog} está respondendo devagar demais`, `${prog} respondendo devagar`, `${prog} RESPONDENDO DEVAGAR`],
    ];
    for (const [problem, holyrics, title, state, feed] of steps) {
      await p.emit({ type: 'holyrics_problem', host: '127.0.0.1', port: 8091, ...problem });
      await p.emit(ok({ holyrics }));
      const what = `${projetor} ${JSON.stringify(problem)}`;
      assert.equal(await p.text('#idle-title'), title, what);
      assert.equal(await p.text('#pill'), state, what);
      assert.equal(await p.text('#conn-prog'), state, what);
      const line = await p.page.$eval('#feed .feed-line', (l) => l.querySelector('.feed-body').innerText);
      assert.equal(line.trim(), feed, what);
    }
    await p.emit(ok());
    assert.equal(await p.text('#pill'), 'Aguardando música');
    assert.equal(await p.text('#conn-prog'), `${prog} conectado`);
    await p.close();
  }
});

test('while the program is being reached the idle card shows no help and no buttons', async () => {
  const p = await livePage();
  await switchOn(p);
  await p.emit({ type: 'holyrics_problem', kind: 'token', host: '127.0.0.1', port: 8091 });
  await p.emit(ok({ holyrics: 'conectando' }));
  assert.equal(await p.text('#idle-title'), 'Aguardando uma música');
  assert.equal(await p.text('#idle-text'), 'Projete uma música no Holyrics. O Sambriquel lê a letra e começa a ouvir.');
  assert.equal(await p.page.locator('#idle-buttons button').count(), 0);
  await p.close();
});

test('the help buttons retry, open Holyrics and retry again 4 s later', async () => {
  const p = await livePage({}, { clock: new Date('2026-03-01T10:00:00') });
  await switchOn(p);
  await p.emit(ok({ holyrics: 'offline' }));
  await p.clearCalls();
  await p.page.click('#idle-buttons button:has-text("Tentar de novo")');
  assert.deepEqual((await p.waitForCall('command')).args, { what: 'retry_holyrics' });
  assert.deepEqual((await p.toasts()).at(-1), { text: 'Tentando falar com o Holyrics de novo…', kind: '' });
  await p.clearCalls();
  // Far enough ahead that a slow machine's round trip cannot pass it first.
  await p.page.clock.pauseAt((await p.page.evaluate(() => Date.now())) + 3000);
  await p.page.click('#idle-buttons button:has-text("Abrir Holyrics")');
  await p.waitForCall('open_holyrics');
  await p.settle();
  assert.deepEqual((await p.toasts()).at(-1), { text: 'Abrindo o Holyrics. O Sambriquel conecta quando a API responder.', kind: 'ok' });
  assert.deepEqual(await p.calls('command'), []);
  await p.page.clock.runFor(4000);
  assert.deepEqual((await p.waitForCall('command')).args, { what: 'retry_holyrics' });
  await p.answer('open_holyrics', { ok: false });
  await p.page.click('#idle-buttons button:has-text("Abrir Holyrics")');
  await p.settle();
  assert.deepEqual((await p.toasts()).at(-1), { text: 'Não achei o Holyrics entre os aplicativos instalados. Abra o Holyrics pelo menu de aplicativos.', kind: 'warn' });
  await p.close();
});

test('"Conferir a conexão" with ProPresenter opens the settings page', async () => {
  const p = await livePage({ projetor: 'propresenter' });
  await switchOn(p);
  await p.emit(ok({ holyrics: 'offline' }));
  await p.page.click('#idle-buttons button:has-text("Conferir a conexão")');
  assert.equal(await p.visible('#view-settings'), true);
  await p.close();
});

const romanos = (verso, texto) => ({ type: 'citacao', referencia: `Romanos 8, ${verso}`, livro: 'Romanos', n_livro: 45, cap: 8, verso, texto, pode_projetar: true });

test('citations: one row per chapter, newest first, with Projetar sending the verse', async () => {
  const p = await livePage();
  await switchOn(p);
  await p.emit(ok({ pregacao: 'ouvindo' }));
  assert.match(await p.text('#preach-list'), /^Nenhuma ainda\. Quando citarem um versículo \(ex\.: Romanos 8, 28\)/);
  await p.emit(romanos(28, 'Sabemos que todas as coisas'));
  await p.emit({ type: 'citacao', referencia: 'João 3', n_livro: 43, cap: 3, verso: null });
  await p.emit(romanos(31, 'Se Deus é por nós'));
  assert.deepEqual(await p.page.$$eval('#preach-list .cite b', (b) => b.map((e) => e.textContent)), ['Romanos 8, 31', 'João 3']);
  assert.equal(await p.visible('#cites-card'), false);
  await p.page.click('#preach-list .cite >> nth=1 >> button');
  assert.deepEqual((await p.waitForCall('aviso_acao')).args, { acao: 'projetar', livro: 43, cap: 3, verso: 1 });
  const button = p.page.locator('#preach-list .cite >> nth=1 >> button');
  assert.equal(await button.textContent(), 'Projetando…');
  assert.equal(await button.isDisabled(), true);
  await p.emit({ type: 'song_start', name: 'Santo', slides: [{ n: 1, text: 'Santo' }] });
  await p.emit(ok({ song: 'Santo', slide: 1, pregacao: 'cantando' }));
  assert.equal(await p.visible('#cites-card'), true);
  assert.deepEqual(await p.page.$$eval('#cites-list .cite b', (b) => b.map((e) => e.textContent)), ['Romanos 8, 31', 'João 3']);
  await p.close();
});

test('a long sermon keeps only the citations the lists show, and a chapter cited again goes back to the top', async () => {
  const p = await livePage();
  await switchOn(p);
  await p.emit(ok({ pregacao: 'ouvindo' }));
  const chapter = (cap) => ({ type: 'citacao', referencia: `Salmos ${cap}, 1`, n_livro: 19, cap, verso: 1, texto: '' });
  for (let cap = 1; cap <= 30; cap++) await p.emit(chapter(cap));
  await p.emit(chapter(25));
  const kept = await p.page.evaluate(() => import('./js/state.js').then((m) => m.S.citations.map((c) => c.cap)));
  assert.deepEqual(kept, [25, 30, 29, 28, 27, 26, 24, 23, 22, 21, 20, 19]);
  assert.deepEqual(await p.page.$$eval('#preach-list .cite b', (b) => b.map((e) => e.textContent)), kept.map((cap) => `Salmos ${cap}, 1`));
  await p.close();
});

test('with ProPresenter chosen the citation rows have no Projetar button', async () => {
  const p = await livePage({ projetor: 'propresenter' });
  await p.emit(romanos(28, 'Sabemos'));
  assert.equal(await p.visible('#cites-card'), true);
  assert.equal(await p.page.locator('#cites-list .cite').count(), 1);
  assert.equal(await p.page.locator('#cites-list button').count(), 0);
  await p.close();
});

test('manual control sends its commands and shows the paused state', async () => {
  const p = await livePage();
  await switchOn(p);
  await p.clearCalls();
  for (const id of ['#man-prev', '#man-pause', '#man-next']) await p.page.click(id);
  await p.waitForCall('command', (a) => a.what === 'next');
  assert.deepEqual((await p.calls('command')).map((c) => c.args.what), ['previous', 'pause', 'next']);
  await p.emit(ok({ song: 'X', slide: 1, mode: 'PAUSADO' }));
  assert.equal(await p.text('#man-pause-text'), 'Retomar');
  assert.equal(await p.page.getAttribute('#man-pause', 'class'), 'btn paused');
  await p.emit(ok({ song: 'X', slide: 1 }));
  assert.equal(await p.text('#man-pause-text'), 'Pausar');
  await p.close();
});
