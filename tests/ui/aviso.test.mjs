// The citation pop-up: what it shows, its buttons, the 20-second countdown and
// the pointer that holds it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser, openPage } from './bridge-mock.mjs';

let env;
before(async () => { env = await startBrowser(); });
after(async () => { await env.close(); });

const T0 = new Date('2026-03-01T10:00:00');
const cite = (extra = {}) => ({ type: 'citacao', referencia: 'João 3, 16', livro: 'João', n_livro: 43, cap: 3, verso: 16, texto: 'Porque Deus amou o mundo', versao: 'NVI', pode_projetar: true, ...extra });

async function popup(opts = {}) {
  const p = await openPage(env, 'aviso.html', { viewport: { width: 420, height: 178 }, janela: 'aviso', ...opts });
  await p.waitForCall('aviso_atual');
  await p.settle();
  return p;
}

const show = (p, c) => p.emit(c, 'citacao');
const actions = async (p) => (await p.calls('aviso_acao')).map((c) => c.args);

const TEXT_CASES = [
  [cite(), 'João 3, 16', false, '16 Porque Deus amou o mundo  (NVI)'],
  [cite({ versao: undefined }), 'João 3, 16', false, '16 Porque Deus amou o mundo'],
  [cite({ referencia: 'Romanos 8', n_livro: 45, cap: 8, verso: null, texto: 'Portanto, agora', versao: 'ARA' }), 'Romanos 8', true, '1 Portanto, agora  (ARA)'],
  [cite({ texto: undefined, versao: undefined, ouvido: 'deus amou o mundo' }), 'João 3, 16', false, '“…deus amou o mundo”'],
  [cite({ texto: undefined, versao: undefined, ouvido: undefined }), 'João 3, 16', false, ''],
  [cite({ referencia: '<b>Atos</b> 2', texto: '<i>x</i>', versao: undefined }), '<b>Atos</b> 2', false, '16 <i>x</i>'],
];

test('a citation shows its reference, the chapter note and its text line', async () => {
  const p = await popup();
  for (const [c, ref, chapterNote, line] of TEXT_CASES) {
    await show(p, c);
    assert.equal(await p.page.textContent('#ref'), ref);
    assert.equal(await p.visible('#cap-note'), chapterNote, ref);
    assert.equal(await p.page.textContent('#texto'), line);
  }
  assert.equal(await p.page.locator('b, i').count(), 0);
  await p.close();
});

test('"Projetar" on a whole chapter sends verse 1, once', async () => {
  const p = await popup();
  await show(p, cite({ referencia: 'Romanos 8', n_livro: 45, cap: 8, verso: 0 }));
  await p.page.click('#projetar');
  await p.page.click('#projetar');
  await p.page.click('#ignorar');
  await p.settle();
  assert.deepEqual(await actions(p), [{ acao: 'projetar', livro: 45, cap: 8, verso: 1 }]);
  await p.close();
});

test('without projection only "Ignorar", the × and the note remain', async () => {
  const p = await popup();
  await show(p, cite({ pode_projetar: false }));
  assert.equal(await p.visible('#projetar'), false);
  assert.equal(await p.visible('#nota-pp'), true);
  assert.equal(await p.text('#nota-pp'), 'Projete pelo ProPresenter.');
  await p.page.click('#fechar');
  await show(p, cite({ verso: 17 }));
  assert.equal(await p.visible('#projetar'), true);
  assert.equal(await p.visible('#nota-pp'), false);
  await p.page.click('#ignorar');
  await p.settle();
  assert.deepEqual(await actions(p), [{ acao: 'ignorar', livro: 43, cap: 3, verso: 16 }, { acao: 'ignorar', livro: 43, cap: 3, verso: 17 }]);
  await p.close();
});

test('the countdown ends in "sumiu" exactly once', async () => {
  const p = await popup({ pausedClock: T0 });
  await show(p, cite());
  await p.page.clock.runFor(10000);
  assert.equal(await p.page.$eval('#bar', (b) => b.getBoundingClientRect().width), 35);
  await p.page.clock.runFor(9900);
  assert.deepEqual(await actions(p), []);
  await p.page.clock.runFor(200);
  await p.page.clock.runFor(30000);
  assert.deepEqual(await actions(p), [{ acao: 'sumiu', livro: 43, cap: 3, verso: 16 }]);
  await p.close();
});

test('a new citation replaces the one on show with a fresh 20 seconds', async () => {
  const p = await popup({ pausedClock: T0 });
  await show(p, cite());
  await p.page.clock.runFor(15000);
  await show(p, cite({ referencia: 'Salmos 23, 1', n_livro: 19, cap: 23, verso: 1 }));
  await p.page.clock.runFor(15000);
  assert.deepEqual(await actions(p), []);
  await p.page.clock.runFor(5200);
  assert.deepEqual(await actions(p), [{ acao: 'sumiu', livro: 19, cap: 23, verso: 1 }]);
  await p.close();
});

const enter = (p) => p.page.evaluate(() => document.documentElement.dispatchEvent(new MouseEvent('mouseenter')));
const leave = (p) => p.page.evaluate(() => document.documentElement.dispatchEvent(new MouseEvent('mouseleave')));

for (const [before, kept] of [[5000, 15000], [18000, 6000]]) {
  test(`the pointer holds the citation; leaving after ${before / 1000} s leaves ${kept / 1000} s`, async () => {
    const p = await popup({ pausedClock: T0 });
    await show(p, cite());
    await p.page.clock.runFor(before);
    await enter(p);
    await p.page.clock.runFor(60000);
    assert.deepEqual(await actions(p), []);
    await leave(p);
    await p.page.clock.runFor(kept - 200);
    assert.deepEqual(await actions(p), []);
    await p.page.clock.runFor(400);
    assert.deepEqual((await actions(p)).map((a) => a.acao), ['sumiu']);
    await p.close();
  });
}

test('the real pointer over the page freezes the countdown', async () => {
  const p = await popup({ pausedClock: T0 });
  await show(p, cite());
  await p.page.mouse.move(200, 20);
  await p.page.clock.runFor(30000);
  assert.deepEqual(await actions(p), []);
  await p.close();
});

test('at load the page shows the last citation it missed', async () => {
  const p = await popup({ answers: { aviso_atual: cite({ referencia: 'Atos 2, 38' }) } });
  assert.equal(await p.page.textContent('#ref'), 'Atos 2, 38');
  await p.close();
  const idle = await popup({ answers: { aviso_atual: { __reject: 'falhou' } } });
  await idle.page.click('#ignorar');
  await idle.settle();
  assert.deepEqual(await actions(idle), [], 'idle: the buttons do nothing');
  await idle.close();
});
