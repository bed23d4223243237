// "Montar culto", the panel beside the list: searching and choosing songs,
// editing texts (slides, long slides, backgrounds, joining, copying), reading
// the backgrounds again and adding pasted texts.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser, openPage } from './bridge-mock.mjs';
import { analise, opcao, montarPage, waitText, rows, pasteAndReview, BIB } from './montar-fixtures.mjs';

let env;
before(async () => { env = await startBrowser(); });
after(async () => { await env.close(); });

const open = (answers, opts) => montarPage(env, answers, opts);
const tc = (p, sel) => p.page.$eval(sel, (e) => e.textContent.replace(/\s+/g, ' ').trim());
const panelTitle = (p) => p.page.$eval('#mt-painel h3', (e) => e.textContent);
const options = (p) => p.page.$$eval('#mt-opcoes .mt-opcao', (els) => els.map((e) => e.querySelector('b').textContent + (e.classList.contains('sel') ? ' *' : '')));
const confirmDisabled = (p) => p.page.$eval('#mt-painel [data-acao="confirmar"]', (b) => b.disabled);
const rowOf = (p, text) => p.page.locator('#mt-lista .mt-row', { hasText: text }).first();
const searches = async (p) => (await p.calls('montar_procurar')).map((c) => c.args.q);

const FUNDOS = [
  { id: 'f-azul', nome: 'Azul', tipo: 'theme' },
  { id: 'f-mar', nome: 'Mar', tipo: 'background' },
];
const texto = (extra) => ({ titulo: 'Avisos', tipo: 'avisos', texto: '', formato: 'unico', slides: ['Culto de oração quarta'], linha: null, parte: null, fundo: null, ...extra });

// A liturgy of texts only: the pasted material has no liturgy.
function textsOnly(textos, fundos = FUNDOS, motivo = '') {
  return {
    montar_separar: { liturgia: '', textos: textos.map((t) => t.titulo) },
    montar_textos: { textos, fundos, fundos_motivo: motivo },
  };
}

test('searching waits for the typing to stop and needs two letters', async () => {
  const p = await open({ montar_procurar: [opcao(31, 'Castelo Forte (ao vivo)', 'Banda', 'Ao vivo')] }, { pausedClock: new Date(2026, 2, 14, 10, 0) });
  await pasteAndReview(p);
  assert.deepEqual(await options(p), ['Castelo Forte', 'Castelo Forte']);
  await p.page.fill('#mt-busca', 'C');
  await p.page.clock.runFor(300);
  await p.settle();
  assert.deepEqual(await searches(p), [], 'one letter does not search');
  assert.doesNotMatch(await p.text('#mt-opcoes'), /Nada com esse nome/);
  assert.deepEqual(await options(p), ['Castelo Forte', 'Castelo Forte'], 'only its own options');
  await p.page.fill('#mt-busca', 'Ca');
  await p.page.clock.runFor(100);
  await p.page.fill('#mt-busca', 'Cas ');
  await p.page.clock.runFor(170);
  await p.settle();
  assert.deepEqual(await searches(p), [], 'still typing');
  await p.page.clock.runFor(20);
  await p.waitForCall('montar_procurar');
  assert.deepEqual(await searches(p), ['Cas']);
  await p.page.waitForFunction(() => document.querySelectorAll('#mt-opcoes .mt-opcao').length === 3);
  assert.match(await p.text('#mt-opcoes'), /Castelo Forte \(ao vivo\)\s*Banda · Ao vivo/);
  // A search result chosen becomes the song's own option and stays through another search.
  await p.page.click('#mt-opcoes .mt-opcao[data-idx="31"]');
  assert.equal(await confirmDisabled(p), false);
  await p.answer('montar_procurar', []);
  await p.page.fill('#mt-busca', 'zzz');
  await p.page.clock.runFor(200);
  await p.page.waitForFunction(() => window.__mock.calls.filter((c) => c.name === 'montar_procurar').length === 2);
  await p.settle();
  assert.deepEqual(await options(p), ['Castelo Forte', 'Castelo Forte', 'Castelo Forte (ao vivo) *']);
  assert.equal(await confirmDisabled(p), false);
  assert.equal(await p.page.inputValue('#mt-busca'), 'zzz');
  await p.page.click('#mt-painel [data-acao="confirmar"]');
  assert.match((await rows(p))[2], /Castelo Forte \(ao vivo\) Banda ✓ Achei/);
  await p.close();
});

test('a search with nothing found says so; a failing one shows no results', async () => {
  const p = await open({ montar_procurar: [] });
  await pasteAndReview(p);
  await p.page.locator('#mt-lista .mt-row', { hasText: 'Canção' }).click();
  assert.equal(await panelTitle(p), 'Não achei: Canção Desconhecida');
  await p.page.fill('#mt-busca', 'xy');
  await waitText(p, '#mt-opcoes', /Nada com esse nome\./);
  await p.answer('montar_procurar', { __reject: 'biblioteca vazia' });
  await p.page.fill('#mt-busca', 'Hino');
  await p.page.waitForFunction(() => window.__mock.calls.filter((c) => c.name === 'montar_procurar').length === 2);
  await waitText(p, '#mt-opcoes', /Nada com esse nome\./);
  assert.equal(await confirmDisabled(p), true);
  await p.close();
});

test('what is typed in the search stays through an option chosen before the search runs', async () => {
  const p = await open({ montar_procurar: [opcao(31, 'Castelo Forte (ao vivo)', 'Banda')] }, { pausedClock: new Date(2026, 2, 14, 10, 0) });
  await pasteAndReview(p);
  await p.typeInto('#mt-busca', 'Castelo ao');
  await p.page.click('#mt-opcoes .mt-opcao[data-idx="9"]');
  assert.equal(await p.page.inputValue('#mt-busca'), 'Castelo ao', 'the panel drawn again keeps the typed text');
  await p.page.clock.runFor(200);
  await p.waitForCall('montar_procurar');
  assert.deepEqual(await searches(p), ['Castelo ao']);
  await p.page.waitForFunction(() => document.querySelectorAll('#mt-opcoes .mt-opcao').length === 3);
  assert.equal(await p.page.inputValue('#mt-busca'), 'Castelo ao', 'the field says what the results are for');
  assert.deepEqual(await options(p), ['Castelo Forte', 'Castelo Forte *', 'Castelo Forte (ao vivo)']);
  await p.close();
});

test('a search answer for an item no longer open is not drawn', async () => {
  const p = await open();
  await pasteAndReview(p);
  await p.page.evaluate(() => {
    const orig = window.__SAMBRIQUEL__.invoke;
    window.__SAMBRIQUEL__.invoke = (n, a) => (n === 'montar_procurar'
      ? new Promise((r) => { window.__soltar = () => r([{ idx: 50, id: 'x', titulo: 'Resultado Tardio', artista: '', extra: '' }]); })
      : orig(n, a));
  });
  await p.page.fill('#mt-busca', 'Tardio');
  await p.page.waitForFunction(() => typeof window.__soltar === 'function');
  await p.page.locator('#mt-lista .mt-row', { hasText: 'Canção' }).click();
  await p.page.evaluate(() => window.__soltar());
  await p.settle();
  assert.doesNotMatch(await p.text('#mt-painel'), /Resultado Tardio/);
  assert.equal(await panelTitle(p), 'Não achei: Canção Desconhecida');
  await p.close();
});

test('"Procurar de novo" reads the library again and searches the written name', async () => {
  const p = await open({ montar_procurar: [opcao(77, 'Canção Desconhecida', 'Novo cadastro')] });
  await pasteAndReview(p);
  await p.page.locator('#mt-lista .mt-row', { hasText: 'Canção' }).click();
  await p.page.click('#mt-painel [data-acao="so-nome"]');
  await p.page.locator('#mt-lista .mt-row', { hasText: 'Canção' }).click();
  assert.equal(await panelTitle(p), 'Música');
  assert.equal(await p.page.$('#mt-painel [data-acao="so-nome"]'), null, 'already by name only');
  await p.answer('montar_biblioteca', { ok: false, kind: 'offline', error: 'x' });
  await p.page.click('#mt-painel [data-acao="de-novo"]');
  await p.page.waitForFunction(() => document.querySelector('#toasts .toast.err'));
  assert.deepEqual(await p.toasts(), [{ text: 'Não consegui falar com o Holyrics.', kind: 'err' }]);
  assert.equal(await p.text('#mt-erro'), '', 'no note on the input for the panel\'s reading');
  await p.answer('montar_biblioteca', BIB);
  await p.page.click('#mt-painel [data-acao="de-novo"]');
  await p.waitForCall('montar_procurar');
  assert.deepEqual(await searches(p), ['Canção Desconhecida']);
  await p.page.waitForFunction(() => document.querySelector('#toasts .toast.ok'));
  assert.equal((await p.toasts()).at(-1).text, 'Lista de músicas atualizada.');
  await waitText(p, '#mt-opcoes', /Novo cadastro/);
  assert.equal(await panelTitle(p), 'Não achei: Canção Desconhecida', 'no longer by name only');
  assert.equal(await p.text('#mt-titulo'), 'Conferir a lista', 'the review stays open');
  await p.close();
});

test('editing a text: slides, previews, long slides and an emptied text', async () => {
  const p = await open(textsOnly([texto({ slides: ['Culto de oração quarta', 'Ceia domingo'] })]));
  await pasteAndReview(p);
  assert.deepEqual(await p.calls('montar_analisar'), [], 'no liturgy to analyse');
  assert.deepEqual(await rows(p), ['📄 Avisos 2 slides · fundo padrão Confira']);
  assert.equal(await panelTitle(p), 'Confira este texto');
  assert.equal(await tc(p, '#mt-painel .mt-texto > p'), 'Vou criar este texto no Holyrics, com 2 slides. Ajuste o que precisar.');
  assert.equal(await p.page.inputValue('#mt-texto-slides'), 'Culto de oração quarta\n\nCeia domingo');
  assert.equal(await p.text('#mt-falta'), 'Falta conferir 1 texto');
  const long = 'x'.repeat(261);
  await p.page.fill('#mt-texto-slides', `um\n \n\n\ndois\r\n\t\n${'y'.repeat(260)}\n\n${long}`);
  assert.equal(await p.page.$$eval('.mt-previa', (e) => e.length), 4);
  assert.deepEqual(await p.page.$$eval('.mt-previa', (els) => els.map((e) => e.classList.contains('comprido'))), [false, false, false, true]);
  assert.equal(await p.text('#mt-comprido'), 'O slide 4 está comprido: a letra fica pequena no telão. Uma linha em branco no meio divide em dois.');
  assert.equal(await p.text('#mt-contagem'), '4 slides');
  assert.deepEqual(await rows(p), ['📄 Avisos 4 slides · fundo padrão Confira'], 'the list follows');
  await p.page.fill('#mt-texto-nome', 'Avisos da semana');
  assert.match((await rows(p))[0], /Avisos da semana/);
  await p.page.fill('#mt-texto-slides', ' \n\t\n');
  assert.equal(await p.text('#mt-previas'), 'Sem texto.');
  await p.page.click('#mt-painel [data-acao="confirmar-texto"]');
  await p.page.waitForFunction(() => document.querySelector('#toasts .toast'));
  assert.deepEqual(await p.toasts(), [{ text: 'O texto ficou vazio.', kind: 'warn' }]);
  assert.equal(await panelTitle(p), 'Confira este texto', 'not confirmed');
  await p.page.fill('#mt-texto-slides', 'Oramos por Ana');
  await p.page.click('#mt-painel [data-acao="confirmar-texto"]');
  assert.equal(await panelTitle(p), 'Tudo certo');
  await p.page.locator('#mt-lista .mt-row').first().click();
  assert.equal(await panelTitle(p), 'Texto');
  assert.equal(await p.text('#mt-painel [data-acao="confirmar-texto"]'), 'Pronto');
  await p.close();
});

// Previews of the first slides, each by its start: a text of thousands of slides or a slide
// of thousands of characters is laid out at once; the count and the warning speak of all.
test('the previews of a huge text show its first slides, each by its start', async () => {
  const enorme = 'ã'.repeat(5000);
  const slides = [enorme, ...Array.from({ length: 99 }, (_, k) => `Slide ${k + 2}`)];
  const p = await open(textsOnly([texto({ slides })]));
  await pasteAndReview(p);
  const previas = await p.page.$$eval('.mt-previa .mt-previa-t', (els) => els.map((e) => e.textContent));
  assert.equal(previas.length, 60);
  assert.equal(previas[0], 'ã'.repeat(1000) + '…');
  assert.equal(previas[59], 'Slide 60');
  assert.equal(await p.text('.mt-previas-mais'), 'e mais 40 slides');
  assert.equal(await p.text('#mt-contagem'), '100 slides');
  assert.equal(await p.text('#mt-comprido'), 'O slide 1 está comprido: a letra fica pequena no telão. Uma linha em branco no meio divide em dois.');
  assert.equal(await p.page.inputValue('#mt-texto-slides'), slides.join('\n\n'), 'the whole text is there to edit');
  // A cut never leaves half of a character written in two units.
  await p.page.fill('#mt-texto-slides', 'a' + '🎵'.repeat(600));
  assert.equal(await p.text('.mt-previa-t'), 'a' + '🎵'.repeat(499) + '…');
  assert.equal(await p.page.$$eval('.mt-previa', (e) => e.length), 1);
  assert.equal(await p.page.$('.mt-previas-mais'), null);
  await p.close();
});

test('a confirmed background is offered again for the same kind after a restart', async () => {
  const answers = textsOnly([texto(), texto({ titulo: 'Oração', tipo: 'nomes', fundo: 1 })]);
  // Both pages share one browser context, as the program's web view keeps its storage.
  const ctx = await env.browser.newContext();
  const page1 = await openIn(ctx, answers);
  await pasteAndReview(page1);
  assert.match(await page1.text('#mt-fundo-dica'), /Nenhum fundo com nome parecido\. Fica o padrão, ou escolha um\./);
  assert.deepEqual(await page1.page.$$eval('#mt-fundo optgroup', (gs) => gs.map((g) => g.label + ':' + [...g.children].map((o) => o.textContent).join(','))), ['Temas:Azul', 'Fundos:Mar']);
  await page1.page.selectOption('#mt-fundo', 'f-azul');
  assert.match((await rows(page1))[0], /1 slide · Azul/);
  await page1.page.click('#mt-painel [data-acao="confirmar-texto"]');
  // The next text (nomes) came with a background chosen by its name.
  assert.match(await page1.text('#mt-fundo-dica'), /Escolhi pelo nome do fundo\./);
  await page1.page.selectOption('#mt-fundo', '');
  await page1.page.click('#mt-painel [data-acao="confirmar-texto"]');
  assert.deepEqual(await page1.page.evaluate(() => ({ ...window.localStorage })), { 'sb.montar.fundo.avisos': 'f-azul' }, 'no background, nothing remembered');
  await page1.page.click('#mt-enviar');
  const sent = await page1.waitForCall('montar_enviar');
  assert.deepEqual(sent.args.itens.map((i) => [i.titulo, i.fundo, i.fundo_tipo]), [['Avisos', 'f-azul', 'theme'], ['Oração', null, null]]);
  await page1.close();
  const page2 = await openIn(ctx, answers);
  await pasteAndReview(page2);
  assert.match(await page2.text('#mt-fundo-dica'), /O mesmo que você usou da última vez\./);
  assert.equal(await page2.page.inputValue('#mt-fundo'), 'f-azul');
  await page2.close();
  await ctx.close();
});

// Opens the page in an existing browser context (local storage shared).
async function openIn(ctx, answers) {
  const p = await openPage(env, 'index.html', { context: ctx, answers: { montar_biblioteca: BIB, ...answers } });
  await p.page.click('.nav-btn[data-view="montar"]');
  await p.waitForCall('montar_biblioteca');
  return p;
}

test('backgrounds read again: a refusal toasts, then each text gets its remembered or suggested one', async () => {
  const answers = textsOnly([texto(), texto({ titulo: 'Oração', tipo: 'nomes', slides: ['Ana', 'Beto'] })], [], 'permission');
  const p = await open(answers);
  await p.page.evaluate(() => window.localStorage.setItem('sb.montar.fundo.avisos', 'f-mar'));
  await pasteAndReview(p);
  assert.match(await p.text('#mt-fundo-dica'), /Para ver os seus fundos, clique em Permitir no Holyrics\.\s*Tentar de novo/);
  await p.answer('montar_fundos', { fundos: [], fundos_motivo: 'permission' });
  await p.page.click('#mt-fundo-dica [data-acao="fundos"]');
  await p.page.waitForFunction(() => document.querySelector('#toasts .toast'));
  assert.deepEqual(await p.toasts(), [{ text: 'O Holyrics ainda não deu permissão.', kind: 'warn' }]);
  await p.answer('montar_fundos', { fundos: FUNDOS, fundos_motivo: '' });
  await p.answer('montar_textos', { textos: [texto({ tipo: 'nomes', fundo: 0 })], fundos: FUNDOS, fundos_motivo: '' });
  await p.clearCalls();
  await p.page.click('#mt-fundo-dica [data-acao="fundos"]');
  await p.page.waitForFunction(() => /Azul/.test(document.querySelector('#mt-lista').textContent));
  assert.deepEqual(await rows(p), ['📄 Avisos 1 slide · Mar Confira', '📄 Oração 2 slides · Azul Confira']);
  assert.deepEqual((await p.calls('montar_textos')).map((c) => c.args), [{ blocos: ['Ana\n\nBeto'], partes: [] }], 'only the text with nothing remembered');
  assert.match(await p.text('#mt-fundo-dica'), /O mesmo que você usou da última vez\./);
  await p.close();
});

test('joining a text to the text above, offered only under a text', async () => {
  const p = await open({
    montar_separar: { liturgia: 'liturgia', textos: ['a', 'b'] },
    montar_textos: { textos: [texto({ titulo: 'Parte 1', slides: ['um'], parte: 1 }), texto({ titulo: 'Parte 2', slides: ['dois'], parte: 1 }), texto({ titulo: 'Solto', slides: ['três'] })], fundos: [], fundos_motivo: '' },
  });
  await pasteAndReview(p);
  const names = async () => (await rows(p)).map((r) => r.split(' ').slice(0, 3).join(' '));
  assert.deepEqual((await names()).slice(4), ['📄 Parte 1', '📄 Parte 2', '📖 Salmos 23', '♪ Canção Desconhecida', '📄 Solto 1']);
  await rowOf(p, 'Parte 1').click();
  assert.equal(await p.page.$('#mt-painel [data-acao="juntar"]'), null, 'a section is above');
  await rowOf(p, 'Solto').click();
  assert.equal(await p.page.$('#mt-painel [data-acao="juntar"]'), null, 'a song is above');
  await rowOf(p, 'Parte 1').click();
  await p.page.click('#mt-painel [data-acao="confirmar-texto"]');
  await rowOf(p, 'Parte 2').click();
  await p.page.click('#mt-painel [data-acao="juntar"]');
  assert.equal(await panelTitle(p), 'Confira este texto', 'the joined text needs a look again');
  assert.equal(await p.page.inputValue('#mt-texto-nome'), 'Parte 1');
  assert.equal(await p.page.inputValue('#mt-texto-slides'), 'um\n\ndois');
  assert.equal(await p.text('#mt-contagem'), '2 slides');
  assert.deepEqual((await names()).slice(4), ['📄 Parte 1', '📖 Salmos 23', '♪ Canção Desconhecida', '📄 Solto 1']);
  await p.close();
});

test('ProPresenter: the slides are copied to the clipboard', async () => {
  const p = await open({ ...textsOnly([texto({ slides: ['um', 'dois'] })]), montar_biblioteca: { ok: true, musicas: 1, projetor: 'propresenter' } });
  await p.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: env.base.replace(/\/$/, '') });
  await pasteAndReview(p);
  await p.page.click('#mt-painel [data-acao="copiar"]');
  await p.page.waitForFunction(() => document.querySelector('#toasts .toast'));
  assert.deepEqual(await p.toasts(), [{ text: 'Slides copiados.', kind: 'ok' }]);
  assert.equal(await p.page.evaluate(() => navigator.clipboard.readText()), 'um\n\ndois');
  await p.page.evaluate(() => { navigator.clipboard.writeText = () => Promise.reject(new Error('negado')); });
  await p.page.click('#mt-painel [data-acao="copiar"]');
  await p.page.waitForFunction(() => document.querySelectorAll('#toasts .toast').length === 2);
  assert.deepEqual((await p.toasts()).at(-1), { text: 'Não consegui copiar.', kind: 'warn' });
  await p.close();
});

test('"Adicionar texto" reads pasted texts into the list and opens the first', async () => {
  const p = await open();
  await pasteAndReview(p);
  await p.page.click('#mt-rodape [data-acao="novo-texto"]');
  assert.equal(await panelTitle(p), 'Adicionar texto');
  assert.equal(await p.page.evaluate(() => document.activeElement.id), 'mt-novo-area');
  await p.page.click('#mt-painel [data-acao="ler-texto"]');
  await p.page.waitForFunction(() => document.querySelector('#toasts .toast'));
  assert.deepEqual(await p.toasts(), [{ text: 'Cole o texto primeiro.', kind: 'warn' }]);
  await p.answer('montar_separar', { __reject: 'falhou' });
  await p.page.fill('#mt-novo-area', 'Oramos por Ana');
  await p.page.click('#mt-painel [data-acao="ler-texto"]');
  await p.page.waitForFunction(() => document.querySelector('#toasts .toast.err'));
  assert.equal((await p.toasts()).at(-1).text, 'Não consegui ler o texto. Tente de novo.');
  assert.ok((await p.logs()).includes('montar: adicionar texto: falhou'));
  assert.equal(await p.page.inputValue('#mt-novo-area'), 'Oramos por Ana', 'the pasted text stays');
  assert.equal(await p.page.$eval('#mt-painel [data-acao="ler-texto"]', (b) => b.disabled), false);
  await p.answer('montar_separar', { liturgia: '', textos: [] });
  await p.page.click('#mt-painel [data-acao="ler-texto"]');
  await p.page.waitForFunction(() => document.querySelectorAll('#toasts .toast.warn').length === 2);
  assert.equal((await p.toasts()).at(-1).text, 'Não achei texto para projetar.');
  await p.answer('montar_separar', { liturgia: '', textos: ['Oramos por Ana'] });
  await p.answer('montar_textos', { textos: [texto({ titulo: 'Oração', tipo: 'nomes', slides: ['Ana'], parte: 0 })], fundos: FUNDOS, fundos_motivo: '' });
  await p.clearCalls();
  await p.page.click('#mt-painel [data-acao="ler-texto"]');
  await p.waitForCall('montar_textos');
  assert.deepEqual((await p.calls('montar_separar')).map((c) => c.args), [{ colado: 'Oramos por Ana', soTextos: true }]);
  assert.deepEqual((await p.calls('montar_textos')).map((c) => c.args), [{ blocos: ['Oramos por Ana'], partes: analise().partes }]);
  await p.page.waitForFunction(() => document.querySelector('#mt-painel h3')?.textContent === 'Confira este texto');
  assert.equal(await p.page.inputValue('#mt-texto-nome'), 'Oração');
  // Part 0 (Adoração) ends where Palavra starts: the text goes just before it.
  assert.match((await rows(p))[3], /^📄 Oração 1 slide/);
  await p.page.click('#mt-rodape [data-acao="novo-texto"]');
  await p.page.click('#mt-painel [data-acao="cancelar"]');
  assert.equal(await panelTitle(p), 'Confira este texto');
  await p.close();
});
